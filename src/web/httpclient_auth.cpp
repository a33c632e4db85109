// tHttpClient: what a 401 answer offers, and the Authorization line of the next request.
#include "lib_base/md5.h"
#include "web/httpclient.h"
#include "web/ntlm.h"

namespace {

// Returns the MD5 of the text's bytes as 32 hex characters; the zeroed 33rd byte of the buffer
// ends the string.
tString Md5Hex(const tString& text) {
    char hex[33] = {};
    MD5Hex(text.c_str(), text.Length(), hex);
    return tString(hex);
}

// Builds "a:b:c", the colon-joined form each Digest hash is taken over; user "u", realm "r" and
// password "p" give "u:r:p".
tString Joined(const tString& a, const tString& b, const tString& c) {
    tString text = a;
    text.AppendChar(':');
    text += b;
    text.AppendChar(':');
    text += c;
    return text;
}

} // namespace

// The line comes lower-cased, so scheme names match in any case; each name found anywhere in the
// value sets its flag, one header can set several, and no flag is cleared here. Always returns
// true.
bool tHttpClient::ParseAuthenticate(const tString& line, int at, const tString& rawLine) {
    const int nameLength = 18; // "www-authenticate: "
    tString value = line.Copy(at + nameLength);
    value.Trim();
    if (value.Find("basic") >= 0) basicOffered_ = true;
    if (value.Find("negotiate") >= 0) negotiateOffered_ = true;
    if (value.Find("ntlm") >= 0) {
        ntlmOffered_ = true;
        // Only a value that starts with "ntlm" and runs past five characters carries a challenge;
        // a bare "NTLM" (four characters) just offers the scheme.
        if (value.Length() > 5 && value.Find("ntlm") == 0) {
            // The challenge in the case received: the raw line's value after "NTLM", without the
            // line end (which is no part of the Base64 text).
            int end = rawLine.Length();
            while (end > 0 && (rawLine[end - 1] == '\r' || rawLine[end - 1] == '\n'))
                --end;
            tString raw = rawLine.Copy(0, end);
            raw.Trim();
            const tString lowerRaw = tString(raw).Lower();
            // Lower-casing keeps every length, so the position found in the lowered copy also
            // holds in the raw line. For "WWW-Authenticate: NTLM abc=" the 17 characters of the
            // name are skipped, Copy(4) drops "NTLM" and the trim leaves "abc=".
            const int name = lowerRaw.Find("www-authenticate:");
            tString rest = name >= 0 ? raw.Copy(name + 17) : tString();
            rest.Trim();
            ntlmChallenge_ = rest.Length() > 4 ? rest.Copy(4) : tString();
            ntlmChallenge_.Trim();
        }
    }
    if (value.Find("digest") >= 0) {
        digestOffered_ = true;
        // The parameters come from the raw line, so their values keep the case the server sent.
        digestRealm_ = GetDigestParam(rawLine, "realm");
        digestOpaque_ = GetDigestParam(rawLine, "opaque");
        digestNonce_ = GetDigestParam(rawLine, "nonce");
        digestDomain_ = GetDigestParam(rawLine, "domain");
    }
    return true;
}

// Takes the text between the first pair of double quotes after the first place the name appears.
// For `realm="r", nonce="n1"` and "nonce" it gives "n1". A missing name or quote gives an empty
// string.
tString tHttpClient::GetDigestParam(const tString& line, const char* name) {
    const int at = line.Find(name);
    if (at < 0) return tString();
    const int open = line.FindChar('"', at);
    if (open < 0) return tString();
    const int close = line.FindChar('"', open + 1);
    if (close < 0) return tString();
    return line.Copy(open + 1, close - open - 1);
}

void tHttpClient::AppendDigest(tString& request, const char* method) {
    // HA1 = MD5(user:realm:password), HA2 = MD5(method:target) and response = MD5(HA1:nonce:HA2).
    // No qop, cnonce or nonce count is sent, so the response depends only on these and the nonce.
    const tString ha1 = Md5Hex(Joined(user_, digestRealm_, password_));
    // The uri is the request target as the request line carries it, query included: servers
    // compare the two.
    tString a2(method);
    a2.AppendChar(':');
    a2 += target_;
    const tString ha2 = Md5Hex(a2);
    const tString response = Md5Hex(Joined(ha1, digestNonce_, ha2));
    // The line ends in CRLF, so the caller can go on appending header lines after it.
    request.AppendChars("Authorization: Digest ");
    request.AppendChars("username=\"");
    request += user_;
    request.AppendChars("\",  realm=\"");
    request += digestRealm_;
    request.AppendChars("\",  nonce=\"");
    request += digestNonce_;
    request.AppendChars("\", uri=\"");
    request += target_;
    request.AppendChars("\", response=\"");
    request += response;
    request.AppendChars("\", algorithm=\"MD5\"\r\n");
}

// State 0 sends the negotiate message and keeps the NtlmAuth object. State 1 answers the challenge
// ParseAuthenticate stored, then frees the object. Any later state appends nothing and returns
// true. False comes only from a failed authenticate build, and the state has already moved to 2,
// so that build is not tried again.
bool tHttpClient::AppendNtlm(tString& request) {
    // A connection reset between the two messages loses the object that sent the first:
    // start the exchange again.
    if (ntlmState_ == 1 && ntlm_ == nullptr) ntlmState_ = 0;
    tString message;
    switch (ntlmState_) {
    case 0:
        // Deleting a null pointer does nothing; a leftover object from an earlier exchange is
        // freed before the new one.
        delete ntlm_;
        ntlm_ = new NtlmAuth(user_, password_);
        ntlm_->NtlmBuildNegotiate(message);
        ntlmState_ = 1;
        break;
    case 1: {
        const bool built = ntlm_->NtlmBuildAuthenticate(ntlmChallenge_, message);
        delete ntlm_;
        ntlm_ = nullptr;
        ntlmState_ = 2;
        if (!built) return false;
        break;
    }
    default:
        return true;
    }
    request.AppendChars("Authorization: NTLM ");
    request += message;
    request.AppendChars("\r\n");
    return true;
}

// Returns true and appends nothing when no authentication was asked for. Returns false when there
// is no user name or no known scheme was offered. When several schemes are offered, Digest wins
// over NTLM, and NTLM over Basic.
bool tHttpClient::BuildAuthorization(tString& request, const char* method) {
    if (!authRequested_) return true;
    if (user_.Length() == 0) return false;
    if (digestOffered_) {
        AppendDigest(request, method);
        return true;
    }
    if (ntlmOffered_) return AppendNtlm(request);
    if (basicOffered_) {
        tString pair = user_;
        pair.AppendChar(':');
        pair += password_;
        request.AppendChars("Authorization: Basic ");
        // Basic sends the Base64 of "user:password", for example of "u:p".
        request += tBase64().EncodeString(pair);
        request.AppendChars("\r\n");
        return true;
    }
    return false;
}
