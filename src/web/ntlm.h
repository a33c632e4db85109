// NtlmAuth: the two client messages of an NTLM exchange (negotiate, then authenticate with the
// server's challenge), built by libntlm and carried as Base64 text on Authorization lines.
#pragma once

#include "lib_base/stringz.h"
#include "web/base64.h"

#include <ntlm.h>

class NtlmAuth : public tBase64 {
public:
    // A user text "DOMAIN\name" or "DOMAIN/name" names the domain; a separator at position 0
    // does not.
    NtlmAuth(const tString& user, const tString& password);

    // The Base64 type-1 message; always true.
    bool NtlmBuildNegotiate(tString& text);
    // The Base64 type-3 message answering the Base64 type-2 challenge. False, with nothing built,
    // for a challenge that is not Base64, does not fit the challenge record, or is no
    // well-formed type-2 message.
    bool NtlmBuildAuthenticate(const tString& challenge, tString& text);

    const tString& User() const { return user_; }
    const tString& Domain() const { return domain_; }

    // The smallest type-2 message: ident, type, domain header, flags and the 8-byte challenge.
    static constexpr int kChallengeHeaderSize = 32;

private:
    // Fills the challenge record from the Base64 text, checking every length first.
    bool DecodeChallenge(const tString& challenge);

    tSmbNtlmAuthRequest request_{};
    tSmbNtlmAuthChallenge challenge_{};
    tSmbNtlmAuthResponse response_{};
    tString user_;
    tString password_;
    tString domain_;
};
