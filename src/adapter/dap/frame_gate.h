// The check that a socket's client speaks DAP, from its first byte to its last: every header block
// holds a Content-Length line and at most a Content-Type line besides (some clients send one),
// each ended by CR LF, then a blank line; and every body begins with '{'. Anything else refuses
// the stream: an HTTP request line ("POST / HTTP/1.1", whatever the method) or a Host or Origin
// header, which a web page in the user's browser can send to a port of the loopback address, is
// seen at its first byte that cannot begin an allowed header.
//
// The framer (dap_msg.h) is lenient, as it must be on standard input: it finds its header
// wherever it begins and takes no other. So what passes the check is handed on in the one form it
// reads, each header reduced to "Content-Length: N" and the blank line, the body as it came; the
// framer then never sees a byte this check has not placed, nor a header inside a body.
//
// Fed block by block on the socket's reader thread; what is kept between blocks is one header
// line at most (kMostLineBytes; a block holds two lines at most, since each name may come once).
#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace DAP {

class FrameGate {
public:
    // The most bytes of one header line.
    static constexpr std::size_t kMostLineBytes = 256;

    // The client's next bytes; what the framer is to get of them is appended to out. False once
    // the stream is refused, now or earlier: why() then says why, and nothing more is handed on.
    bool Feed(const char* data, std::size_t size, QByteArray* out);
    // Whether a whole header block has passed: the client has shown that it speaks DAP.
    bool HeaderSeen() const { return headerSeen_; }
    bool Refused() const { return !why_.empty(); }
    const std::string& why() const { return why_; }

private:
    enum class Phase : std::uint8_t { Header, Body };

    // One byte of a header block; at its blank line, its header goes to out.
    void StepHeader(const char* data, std::size_t at, std::size_t size, QByteArray* out);
    // Checks a whole header line (without its CR LF).
    void LineEnded();
    // The header line so far and the rest of it in data after at, as the log may show it.
    std::string LineShown(const char* data, std::size_t at, std::size_t size) const;
    // Refused bytes as the log may show them. Quoted only until a header block has passed: what
    // is refused before is a browser's or another program's request, worth seeing; what is refused
    // after is most often the rest of a body whose Content-Length was short (characters counted,
    // not bytes), such as a launch's connection token, and the log holds no frame's own bytes.
    std::string Shown(std::string_view bytes) const;
    // Refuses the stream for the reason given, unless it is refused already.
    void Refuse(const std::string& why);

    Phase phase_ = Phase::Header;
    std::string line_;
    long long length_ = -1; // this block's Content-Length; -1 before its line
    bool typeSeen_ = false; // this block's Content-Type line has come
    std::size_t bodyLeft_ = 0;
    bool bodyBegun_ = false;
    bool headerSeen_ = false;
    std::string why_;
};

} // namespace DAP
