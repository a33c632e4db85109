// The connection token that the IDE hands to launch:
//   Base64(server info) ":" Base64(login info) "|" Base64(extra info) "." Base64(signature)
// The signature is RSA-SHA256 with the user key pair over everything before the ".". Base64 holds
// none of the three separators, so each is the first of its kind in a well-formed token.
//
// Nothing here logs a token, its signature, its login part or a password: a log in the hands of
// someone else must not let them rebuild a token or read a password.
#include "lib_comm_toolchains/crypto.h"
#include "lib_comm_toolchains/security_manager.h"
#include "platform/log.h"

#include <climits>
#include <ctime>
#include <stdexcept>
#include <vector>

#include <openssl/crypto.h>

namespace {

// The issuer formats the payload into 1,024 bytes; longer payloads are refused rather than cut,
// since a cut payload would be signed and accepted as a different server's data.
constexpr std::size_t kMaxPayloadChars = 1023;

[[noreturn]] void Raise(const char* text) {
    throw std::runtime_error(text);
}

// Reads a decimal field the lenient way: leading white space and one sign, then digits up to the
// first other character; no digits give 0. Values beyond a 32-bit int stop at its limits.
int ReadInt(const std::string& field) {
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    long long value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        if (value > 1LL + INT_MAX) value = 1LL + INT_MAX;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

// The decoded text up to its first NUL.
std::string DecodeText(const std::string& encoded) {
    return std::string(Base64Decode(encoded.c_str()).c_str());
}

// Splits text into count fields at its first count - 1 colons; the last field runs to the end,
// whatever colons it holds.
std::vector<std::string> SplitFields(const std::string& text, std::size_t count) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        const std::size_t colon = text.find(':', start);
        if (colon == std::string::npos) Raise("Unexpected token decode error.");
        fields.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The three fields of a login or extra part, written "v1:" a ":" b ":" c, or a ":" b ":" c in the
// older plain form; the current-form flag tells which.
std::vector<std::string> DecodeThreeFields(const std::string& encoded, const char* emptyText,
                                           bool& currentForm) {
    if (encoded.empty()) Raise(emptyText);
    currentForm = false;
    const std::string text = DecodeText(encoded);
    if (!StartsWith(text, "v1:")) return SplitFields(text, 3);
    currentForm = true;
    std::vector<std::string> fields = SplitFields(text, 4);
    fields.erase(fields.begin());
    return fields;
}

} // namespace

void SecurityManager::IsAuthentic(const std::string& token, bool& authentic) const {
    if (token.empty()) Raise("Connection token must be informed.");
    authentic = false;
    const std::size_t dot = token.find('.');
    if (dot == std::string::npos) Raise("Could not parse connection token.");
    const std::string signature = token.substr(dot + 1);
    Verify(reinterpret_cast<const unsigned char*>(token.data()), dot, signature.c_str(), authentic);
    LOG_F(INFO, "authentic %s", authentic ? "TRUE" : "FALSE");
}

void SecurityManager::ParseConnectionToken(const std::string& token, std::string& serverInfo,
                                           std::string& loginInfo, std::string& extraInfo) const {
    if (token.empty()) Raise("Connection token must be informed.");
    const std::size_t colon = token.find(':');
    const std::size_t bar = token.find('|');
    const std::size_t dot = token.find('.');
    // A token without its three separators, in their order, has no parts to give.
    if (colon == std::string::npos || bar == std::string::npos || dot == std::string::npos ||
        !(colon < bar && bar < dot))
        return;
    bool authentic = false;
    const std::string signature = token.substr(dot + 1);
    Verify(reinterpret_cast<const unsigned char*>(token.data()), dot, signature.c_str(), authentic);
    LOG_F(INFO, "authentic %s", authentic ? "TRUE" : "FALSE");
    if (!authentic) Raise("Connection token invalid.");
    serverInfo = token.substr(0, colon);
    loginInfo = token.substr(colon + 1, bar - colon - 1);
    extraInfo = token.substr(bar + 1, dot - bar - 1);
}

void SecurityManager::DecodeServerInfo(bool& currentForm, const std::string& encoded,
                                       std::string& name, int& type, std::string& address,
                                       int& port, bool& secure, std::string& build) const {
    if (encoded.empty()) Raise("Encoded server info must be informed.");
    currentForm = false;
    const std::string text = DecodeText(encoded);
    const int version = StartsWith(text, "v2:") ? 2 : StartsWith(text, "v1:") ? 1 : 0;
    if (version == 2) currentForm = true;
    const std::vector<std::string> fields = SplitFields(text, version == 2   ? 7
                                                              : version == 1 ? 6
                                                                             : 4);
    std::size_t i = version == 0 ? 0 : 1;
    name = fields[i++];
    type = version == 0 ? 1 : ReadInt(fields[i++]);
    address = fields[i++];
    port = ReadInt(fields[i++]);
    secure = version == 2 ? ReadInt(fields[i++]) != 0 : false;
    build = fields[i];
}

void SecurityManager::EncodeServerInfo(const std::string& name, int type,
                                       const std::string& address, int port, bool secure,
                                       const std::string& build, std::string& encoded) const {
    const std::string text = "v2:" + name + ":" + std::to_string(type) + ":" + address + ":" +
                             std::to_string(port) + ":" + (secure ? "1" : "0") + ":" + build;
    encoded = Base64Encode(text);
    LOG_F(INFO, "encodedServerInfo: %s", encoded.c_str());
}

void SecurityManager::EncodeLoginInfo(const std::string& first, const std::string& second,
                                      const std::string& password, std::string& encoded) const {
    std::vector<unsigned char> sealed(password.size() + 32);
    const int length =
        userSymmKeyReady_ ? SymmEncrypt(reinterpret_cast<const unsigned char*>(password.data()),
                                        password.size(), userSymmKey_, kSymmKeyBytes, sealed.data())
                          : -1;
    LOG_F(INFO, "done %s symmEncrypt (%d)", "password", length);
    if (length < 0) Raise("Could not encrypt the password.");
    const std::string b64 = Base64Encode(sealed.data(), std::size_t(length));
    LOG_F(INFO, "done %s", "password");
    encoded = Base64Encode("v1:" + first + ":" + second + ":" + b64);
    LOG_F(INFO, "encodedLoginInfo: (%zu characters)", encoded.size());
}

void SecurityManager::DecodeLoginInfo(bool& currentForm, const std::string& encoded,
                                      std::string& first, std::string& second,
                                      std::string& password) const {
    const std::vector<std::string> fields =
        DecodeThreeFields(encoded, "Encoded login info must be informed.", currentForm);
    first = fields[0];
    second = fields[1];
    LOG_F(INFO, "done %s", "password");
    const std::string sealed = Base64Decode(fields[2].c_str());
    std::vector<unsigned char> plain(sealed.size() + 1);
    const int length = userSymmKeyReady_
                           ? SymmDecrypt(reinterpret_cast<const unsigned char*>(sealed.data()),
                                         sealed.size(), userSymmKey_, kSymmKeyBytes, plain.data())
                           : -1;
    LOG_F(INFO, "done %s symmDecrypt (%d)", "password", length);
    if (length < 0) Raise("Could not decrypt the password.");
    plain[std::size_t(length)] = 0;
    password = reinterpret_cast<const char*>(plain.data());
    OPENSSL_cleanse(plain.data(), plain.size());
}

void SecurityManager::EncodeExtraInfo(std::int64_t seconds, int number, bool flag,
                                      std::string& encoded) const {
    encoded = Base64Encode("v1:" + std::to_string(seconds) + ":" + std::to_string(number) + ":" +
                           (flag ? "1" : "0"));
    LOG_F(INFO, "encodedExtraInfo: %s", encoded.c_str());
}

void SecurityManager::DecodeExtraInfo(bool& currentForm, const std::string& encoded,
                                      std::int64_t& seconds, int& number, bool& flag) const {
    const std::vector<std::string> fields =
        DecodeThreeFields(encoded, "Encoded extra info must be informed.", currentForm);
    // The time of issue is a 32-bit field of the format, widened.
    seconds = ReadInt(fields[0]);
    number = ReadInt(fields[1]);
    flag = ReadInt(fields[2]) != 0;
}

void SecurityManager::MakeConnectionToken(const std::string& serverInfo,
                                          const std::string& loginInfo, int number, bool flag,
                                          std::string& token) const {
    std::string extraInfo;
    EncodeExtraInfo(std::int64_t(std::time(nullptr)), number, flag, extraInfo);
    const std::string payload = serverInfo + ":" + loginInfo + "|" + extraInfo;
    if (payload.size() > kMaxPayloadChars) Raise("Connection token payload is too long.");
    std::string signature;
    if (!Sign(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), signature))
        Raise("Could not sign the connection token.");
    LOG_F(INFO, "signature (%zu characters)", signature.size());
    token = payload + "." + signature;
}
