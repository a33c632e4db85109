/*
 * Makes connection tokens signed with the user's key folder and explains in plain words why a
 * token is refused. TokenRefusal rejects an empty token, or one without a '.', before it opens the
 * key folder. Otherwise it verifies the token. Only when verification fails does it look for a
 * cause, in this order: the token's shape, then a key folder fault, then whether the folder can
 * verify at all. If none of these applies, the token was signed by another folder.
 */
#include "lib_comm_toolchains/user_token.h"

#include "lib_comm_toolchains/crypto.h"
#include "lib_comm_toolchains/security_manager.h"

#include <cstring>
#include <stdexcept>

namespace secmgr {

namespace {

// This is the Base64 alphabet plus '=' padding; ShapeFault also accepts ':', '|' and '.', which
// separate the token's parts.
bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// What keeps a token that failed to verify from being one at all; empty when it has a token's
// shape, which leaves the key that signed it as the reason.
std::string ShapeFault(const std::string& token, std::size_t dot) {
    const std::size_t colon = token.find(':');
    const std::size_t bar = token.find('|');
    // The first ':' must come before the first '|', and that before the signature's '.';
    // "a|b:c.sig" has its bar first and is refused.
    if (colon == std::string::npos || bar == std::string::npos || colon > bar || bar > dot)
        return "it lacks its server, login or extra part";
    for (const char c : token) {
        if (!IsBase64Char(c) && std::strchr(":|.", c) == nullptr)
            return "it holds characters no token has (quotes, blanks or line breaks copied with "
                   "it?)";
    }
    // Only the text after the first '.' is decoded; a result shorter or longer than one RSA block
    // means the signature was cut or altered.
    if (Base64Decode(token.c_str() + dot + 1).size() != SecurityManager::kRsaBytes)
        return "its signature is incomplete (was the token cut short?)";
    return "";
}

std::string Malformed(const std::string& why) {
    return "The connection token is malformed: " + why + ".";
}

} // namespace

std::string MakeUserToken(const TokenServer& server) {
    const SecurityManager& manager = OpenSecurityManager();
    // Any key folder fault stops the call before anything is encoded, and the fault's text becomes
    // the exception message.
    if (!manager.KeyFolderFault().empty()) throw std::runtime_error(manager.KeyFolderFault());
    std::string serverInfo, loginInfo, token;
    manager.EncodeServerInfo(server.name, server.type, server.address, server.port, server.secure,
                             server.build, serverInfo);
    manager.EncodeLoginInfo("", "", "", loginInfo);
    manager.MakeConnectionToken(serverInfo, loginInfo, 0, false, token);
    return token;
}

std::string TokenRefusal(const std::string& token) {
    if (token.empty())
        return "No connection token was given: the launch configuration has no \"token\".";
    const std::size_t dot = token.find('.');
    if (dot == std::string::npos) return Malformed("it has no signature part");

    const SecurityManager& manager = OpenSecurityManager();
    bool authentic = false;
    // A verification that throws counts as not authentic, so the checks below can still name a
    // cause.
    try {
        manager.IsAuthentic(token, authentic);
    } catch (const std::exception&) {
        authentic = false;
    }
    if (authentic) return "";
    // A badly shaped token is reported before any folder problem, because then the token itself is
    // at fault.
    const std::string shape = ShapeFault(token, dot);
    if (!shape.empty()) return Malformed(shape);
    if (!manager.KeyFolderFault().empty()) return manager.KeyFolderFault();
    if (!manager.CanVerify())
        return "The key folder at " + manager.KeyFolderPath() + " holds no usable key pair.";
    // At this point the token is well formed and the folder can verify, so only the signing key
    // can differ.
    return "The connection token was signed with another key folder than the one at " +
           manager.KeyFolderPath() +
           " (or changed since); make one here with nexal-dap --make-token.";
}

} // namespace secmgr
