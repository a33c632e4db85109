/*
 * Builds ConnectFailure values for each stage of reaching a server: name lookup, TCP connect, TLS
 * handshake, the server's first answer, refusal, redirects and session start. Each value holds the
 * "host:port" address, a sentence for a person and an optional technical detail. Every named
 * constructor goes through Make, which puts the address in front of the sentence. RecogniseAnswer
 * inspects the first bytes received to tell an HTTP or TLS peer from an unknown one. This lets the
 * TLS and answer paths name a protocol mismatch instead of reporting a generic failure, and
 * HexBytes puts the received bytes into the detail.
 */
#include "cliconn/connect_failure.h"

#include "cliconn/rmtcli.h"
#include "lib_base/sockets.h"
#include "lib_base/strfunc.h"
#include "lib_comm/connerror.h"
#include "platform/ui_language.h"

#include <cctype>
#include <cstdio>

namespace {

std::string Seconds(int seconds) {
    return std::to_string(seconds) + " s";
}

// Writes at most three bytes; this is enough for the characters that code page 1252 maps to, all
// of which lie below 0x10000.
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The server's texts are code page 1252; the sentence is UTF-8.
std::string Utf8FromCp1252(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        const std::uint32_t c = Cp1252ToUnicode(static_cast<unsigned char>(*p));
        // A byte Cp1252ToUnicode leaves unassigned (returns 0 for) becomes '?'.
        AppendUtf8(out, c != 0 ? c : '?');
    }
    return out;
}

// The system's reason for a TCP connection that failed, in the words people know it by.
std::string SystemReason(unsigned code) {
    switch (code) {
    case winsock::WSAECONNREFUSED:
        return "connection refused";
    case winsock::WSAETIMEDOUT:
        return "connection timed out";
    case winsock::WSAENETUNREACH:
        return "network unreachable";
    case winsock::WSAEHOSTUNREACH:
        return "host unreachable";
    case winsock::WSAECONNRESET:
        return "connection reset";
    case winsock::WSAECONNABORTED:
        return "connection aborted";
    case winsock::WSAENETDOWN:
        return "network down";
    case winsock::WSAEADDRNOTAVAIL:
        return "address not available";
    case winsock::WSAEACCES:
        return "permission denied";
    default:
        break;
    }
    // A code not listed above falls back to the system's text, with its final period dropped and
    // its first letter lower-cased so that it reads inside the sentence: "No buffer space."
    // becomes "no buffer space (socket error N)".
    std::string text = SocketErrorText(code);
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text + " (socket error " + std::to_string(code) + ")";
}

// The sentence is the address followed by rest exactly as given, so each rest brings its own
// separator: ": reason" or " verb phrase".
ConnectFailure Make(const std::string& host, std::uint16_t port, const std::string& rest,
                    std::string detail = {}) {
    ConnectFailure f;
    f.address = HostPort(host, port);
    f.sentence = f.address + rest;
    f.detail = std::move(detail);
    return f;
}

// Used when the peer kept the connection open but sent not a single byte within the time allowed.
std::string Silent(int seconds) {
    return " accepted the connection but sent nothing in " + Seconds(seconds) +
           ": is this a Valdane server?";
}

// A plain server waits for a hello and never answers a ClientHello, so a TLS token's silent server
// is most often a plain one: the words say so, since nothing else would.
constexpr char kTlsToPlain[] =
    " The token asks for TLS, and a plain server does not answer a TLS handshake: if the server is "
    "plain, make the token without --tls.";

constexpr char kLooksLikeHttp[] =
    " answered with something that is not the Valdane protocol (it looks like HTTP)";

} // namespace

std::string HostPort(const std::string& host, std::uint16_t port) {
    return host + ":" + std::to_string(port);
}

std::string HexBytes(const std::string& bytes) {
    std::string out;
    // At most 16 bytes are shown, as upper-case hex pairs separated by spaces: "HTTP" gives "48 54
    // 54 50".
    const std::size_t n = bytes.size() < 16 ? bytes.size() : 16;
    for (std::size_t i = 0; i < n; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(bytes[i]));
        if (i > 0) out += ' ';
        out += pair;
    }
    return out;
}

PeerSpeaks RecogniseAnswer(const std::string& bytes) {
    // When fewer than five bytes arrived, the whole string is compared with "HTTP/", so a partial
    // "HTT" is not taken for HTTP; an empty string is safe here.
    if (bytes.compare(0, 5, "HTTP/") == 0) return PeerSpeaks::Http;
    // A TLS record: its content type (20 to 24, an alert being 21), then the version 3.x.
    if (bytes.size() >= 3) {
        const auto type = static_cast<unsigned char>(bytes[0]);
        // For example, 16 03 03 is a TLS handshake record (type 22, version 3.3), while a minor
        // version above 4 is not taken for TLS.
        if (type >= 20 && type <= 24 && bytes[1] == 3 && static_cast<unsigned char>(bytes[2]) <= 4)
            return PeerSpeaks::Tls;
    }
    return PeerSpeaks::Unknown;
}

// Either recognised protocol, HTTP or TLS, counts as foreign.
bool AnswerIsForeign(const std::string& bytes) {
    return RecogniseAnswer(bytes) != PeerSpeaks::Unknown;
}

ConnectFailure ConnectFailure::Lookup(const std::string& host, std::uint16_t port,
                                      const platform::HostLookupResult& result, int seconds) {
    using Status = platform::HostLookupResult::Status;
    // A timeout and a cancellation get their own words; every other status quotes the resolver's
    // reason and keeps the getaddrinfo code in the detail.
    switch (result.status) {
    case Status::TimedOut:
        return Make(host, port,
                    ": host not found: the name's resolution took more than " + Seconds(seconds));
    case Status::Cancelled:
        return Interrupted(host, port);
    default:
        return Make(host, port, ": host not found (" + result.reason + ")",
                    "getaddrinfo " + std::to_string(result.gaiError));
    }
}

ConnectFailure ConnectFailure::Tcp(const std::string& host, std::uint16_t port, unsigned code,
                                   int seconds) {
    // A code of 0 means the connect reported no system error, which is taken as running out of the
    // allowed seconds.
    if (code == 0) return Make(host, port, ": connection timed out after " + Seconds(seconds));
    return Make(host, port, ": " + SystemReason(code), "socket error " + std::to_string(code));
}

ConnectFailure ConnectFailure::Tls(const std::string& host, std::uint16_t port,
                                   tSSLSocketAPI::HandshakeEnd end, const std::string& bytes,
                                   const std::string& certificate, int seconds) {
    using End = tSSLSocketAPI::HandshakeEnd;
    const std::string detail = "TLS handshake, first bytes received: [" + HexBytes(bytes) + "]";
    switch (end) {
    // The sentence is replaced as a whole, so it does not begin with the address, although the
    // address field is still set.
    case End::Certificate: {
        ConnectFailure f = Make(host, port, "", detail);
        f.sentence = "The server's certificate was refused: " + certificate;
        return f;
    }
    case End::TimedOut:
        // Silence during the handshake points to a plain server waiting for the client's hello, so
        // the words for switching the token to plain are added.
        if (bytes.empty()) return Make(host, port, Silent(seconds) + kTlsToPlain, detail);
        return Make(host, port, ": the TLS handshake did not finish in " + Seconds(seconds),
                    detail);
    case End::NotTls:
        // An HTTP reply is named as such, and the hex detail is left out.
        if (RecogniseAnswer(bytes) == PeerSpeaks::Http) return Make(host, port, kLooksLikeHttp);
        return Make(host, port, ": the server expects a plain connection; the token says TLS",
                    detail);
    case End::Closed:
        return Make(host, port, " closed the connection during the TLS handshake", detail);
    default:
        return Make(host, port, ": the TLS handshake failed", detail);
    }
}

ConnectFailure ConnectFailure::Answer(const std::string& host, std::uint16_t port,
                                      const std::string& bytes, bool closed, int seconds) {
    // For example, "3 bytes of the N-byte answer received: [..]", where N is
    // tCliConnManager::ANSWER_SIZE.
    const std::string detail = std::to_string(bytes.size()) + " bytes of the " +
                               std::to_string(tCliConnManager::ANSWER_SIZE) +
                               "-byte answer received: [" + HexBytes(bytes) + "]";
    // Protocol recognition comes before the empty and partial checks, so an HTTP or TLS reply is
    // named even when the connection then closed.
    switch (RecogniseAnswer(bytes)) {
    case PeerSpeaks::Http:
        return Make(host, port, kLooksLikeHttp, detail);
    case PeerSpeaks::Tls:
        return TlsExpected(host, port, detail);
    default:
        break;
    }
    // Nothing received and something received each split on whether the peer closed the connection
    // or stayed silent, giving four sentences.
    if (bytes.empty()) {
        if (closed) return Make(host, port, " closed the connection without answering", detail);
        return Make(host, port, Silent(seconds), detail);
    }
    const std::string part = " sent " + std::to_string(bytes.size()) + " bytes of its answer";
    if (closed) return Make(host, port, part + " and closed the connection", detail);
    return Make(host, port, part + " and then nothing in " + Seconds(seconds), detail);
}

ConnectFailure ConnectFailure::TlsExpected(const std::string& host, std::uint16_t port,
                                           std::string detail) {
    return Make(host, port, ": the server expects TLS; the token says plain", std::move(detail));
}

ConnectFailure ConnectFailure::Refused(const std::string& host, std::uint16_t port,
                                       std::int8_t code) {
    // The refusal text comes in the user interface language as code page 1252 and is converted, so
    // the sentence stays UTF-8.
    const char* text = ConnErrorText(code, platform::UserInterfaceLanguage());
    return Make(host, port, " refused the debugger: " + Utf8FromCp1252(text),
                "refusal code " + std::to_string(code));
}

ConnectFailure ConnectFailure::TooManyMoves(const std::string& host, std::uint16_t port,
                                            int moves) {
    return Make(host, port,
                " kept sending the connection elsewhere (" + std::to_string(moves) + " times)");
}

ConnectFailure ConnectFailure::SessionNotBegun(const std::string& host, std::uint16_t port,
                                               bool closed, int seconds) {
    // A closed connection is reported before the timeout; otherwise the time allowed ran out.
    if (closed) return Make(host, port, " closed the connection before the session began");
    return Make(host, port, " did not begin the session in " + Seconds(seconds));
}

ConnectFailure ConnectFailure::Interrupted(const std::string& host, std::uint16_t port) {
    // Lookup also uses this sentence for a cancelled name resolution.
    return Make(host, port, ": the connection was given up, the session is ending");
}
