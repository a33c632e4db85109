// Helpers of the HTTP client tests: clients whose default port is a test server's, URLs, and
// the compressed forms of a body.
#pragma once

#include "lib_base/stringz.h"
#include "platform/console.h"
#include "support/stdout_capture.h"
#include "web/http_peer.h"

#include <string>

#include <zlib.h>

namespace webtest {

// A client whose default port is the test server's, so that its URLs can leave the port out.
template <class Client>
class OnPort : public Client {
public:
    OnPort(int timeout, unsigned short port) : Client(timeout), port_(port) {}
    unsigned short DefaultPort() override { return port_; }

private:
    unsigned short port_;
};

inline tString Url(const char* scheme, const char* host, unsigned short port, const char* path) {
    std::string url = std::string(scheme) + "://" + host + ":" + std::to_string(port) + path;
    return tString(url.c_str());
}

// A path on the test server, as a plain HTTP URL.
inline tString At(const HttpPeer& peer, const char* path) {
    return Url("http", "127.0.0.1", peer.Port(), path);
}

// The server's address as a Host header gives it.
inline std::string HostPort(const HttpPeer& peer) {
    return "127.0.0.1:" + std::to_string(peer.Port());
}

// Ten bytes of a file body, a zero and bytes above 127 among them.
const std::string kTen("0123\0\x01\xff"
                       "789",
                       10);

inline std::string Str(const tString& s) {
    return std::string(s.c_str(), static_cast<std::size_t>(s.Length()));
}

// zlib's deflate of the text: windowBits 15 gives the zlib form, -15 the raw one, 31 gzip.
inline std::string Deflated(const std::string& text, int windowBits) {
    z_stream s{};
    deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    std::string out(text.size() + 128, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// What a call printed as console text (with standard output as the console for its length).
template <typename Call>
std::string ConsoleText(Call&& call) {
    platform::SetStdoutIsDap(false);
    std::string text;
    {
        testsupport::StdoutCapture capture;
        call();
        text = capture.Text();
    }
    platform::SetStdoutIsDap(true);
    return text;
}

} // namespace webtest
