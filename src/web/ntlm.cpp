#include "web/ntlm.h"

#include <cstring>

static_assert(sizeof(tSmbNtlmAuthRequest) == 1060, "libntlm's type-1 record");
static_assert(sizeof(tSmbNtlmAuthChallenge) == 1076, "libntlm's type-2 record");
static_assert(sizeof(tSmbNtlmAuthResponse) == 1092, "libntlm's type-3 record");

namespace {

std::uint32_t Le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t Le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

} // namespace

NtlmAuth::NtlmAuth(const tString& user, const tString& password)
    : user_(user), password_(password) {
    int split = user.FindChar('\\');
    if (split <= 0) split = user.FindChar('/');
    if (split > 0) {
        domain_ = user.Copy(0, split);
        user_ = user.Copy(split + 1);
    }
}

bool NtlmAuth::NtlmBuildNegotiate(tString& text) {
    request_ = tSmbNtlmAuthRequest{};
    buildSmbNtlmAuthRequest(&request_, user_.c_str(), domain_.c_str());
    text = Encode(reinterpret_cast<const unsigned char*>(&request_),
                  static_cast<int>(SmbLength(&request_)));
    return true;
}

bool NtlmAuth::DecodeChallenge(const tString& challenge) {
    // A server's text must never write past the record: check it is Base64 and measure it
    // before a byte is decoded.
    if (!IsValid(challenge.c_str())) return false;
    const int length = DecodedLength(challenge.c_str());
    if (length < kChallengeHeaderSize || length > static_cast<int>(sizeof challenge_)) return false;
    unsigned char bytes[sizeof challenge_ + 4];
    if (Decode(challenge.c_str(), bytes, static_cast<int>(sizeof bytes)) != length) return false;
    if (std::memcmp(bytes, "NTLMSSP", 8) != 0 || Le32(bytes + 8) != 2) return false;
    // libntlm reads the server's domain name from the record where the message says it lies.
    const std::uint32_t domainLength = Le16(bytes + 12);
    const std::uint32_t domainOffset = Le32(bytes + 16);
    if (domainLength != 0 &&
        (domainOffset > std::uint32_t(length) || domainLength > length - domainOffset)) {
        return false;
    }
    challenge_ = tSmbNtlmAuthChallenge{};
    std::memcpy(&challenge_, bytes, static_cast<std::size_t>(length));
    return true;
}

bool NtlmAuth::NtlmBuildAuthenticate(const tString& challenge, tString& text) {
    if (!DecodeChallenge(challenge)) return false;
    response_ = tSmbNtlmAuthResponse{};
    // libntlm's type-3 builder has no domain argument: it takes one written as "user@domain"
    // and otherwise the domain the challenge names.
    tString user = user_;
    if (domain_.Length() > 0) {
        user.AppendChar('@');
        user += domain_;
    }
    buildSmbNtlmAuthResponse(&challenge_, &response_, user.c_str(), password_.c_str());
    text = Encode(reinterpret_cast<const unsigned char*>(&response_),
                  static_cast<int>(SmbLength(&response_)));
    return true;
}
