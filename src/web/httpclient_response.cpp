// tHttpClient: reading a response — the status line, the header lines and the body.
#include "lib_base/console.h"
#include "lib_base/sockets.h"
#include "lib_gzip/gzip.h"
#include "web/httpclient.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

namespace {

constexpr int kReadBuffer = 16384;
constexpr int kLineSize = 2048;
constexpr int kReadSize = 2048;
constexpr int kChunkRead = 16000;
constexpr double kMb = 1048576.0;
constexpr int kFirstReserve = 1 << 20;

// The text after the name in a lower-cased header line, trimmed.
tString ValueAfter(const tString& line, int at, const char* name) {
    tString value = line.Copy(at + static_cast<int>(std::strlen(name)));
    value.Trim();
    return value;
}

// A header line as received: n bytes, never read past (a full line has no terminator).
tString LineText(const char* buffer, int n) {
    return n > 0 ? tString(buffer, n) : tString();
}

} // namespace

bool tHttpClient::ReadResponse() {
    char buffer[kReadBuffer];
    chunked_ = false;
    badLength_ = false;
    responseHeader_.Clear();
    contentType_.Clear();
    // What one response says about its encoding and its connection holds for that response only:
    // a later response without them must not be inflated, and a later "close" must be obeyed.
    contentEncoding_.Clear();
    connectionValue_.Clear();
    transferEncodings_.Clear();
    contentLength_ = 0;
    if (socket_ == nullptr) {
        statusCode_ = 999;
        statusText_ = "Invalid HTTP Connection";
        return false;
    }

    int n = socket_->ReceiveLine(buffer, kLineSize, timeout_);
    if (n < 12) {
        statusCode_ = 999;
        statusText_ = "Invalid HTTP Connection";
        return false;
    }
    const tString status = LineText(buffer, n);
    responseHeader_ += status;
    if (std::strncmp(buffer, "HTTP", 4) != 0) {
        statusCode_ = 999;
        statusText_ = "Invalid HTTP Connection";
        return false;
    }
    if (std::strncmp(buffer + 5, "1.0", 3) != 0 && std::strncmp(buffer + 5, "1.1", 3) != 0) {
        statusCode_ = 998;
        statusText_ = "Invalid HTTP Version";
        return false;
    }
    statusCode_ = status.Copy(9, 3).ToInt();
    statusText_ = status.Length() > 13 ? status.Copy(13) : tString();
    contentLength_ = -1;

    for (;;) {
        n = socket_->ReceiveLine(buffer, kLineSize, timeout_);
        if (n < 3) break;
        if (static_cast<long long>(responseHeader_.Length()) + n >= kBodyLimit) {
            // A header without end would otherwise grow until the string itself gives up.
            statusCode_ = 999;
            statusText_ = "Invalid HTTP Connection";
            DropSocket();
            return false;
        }
        const tString raw = LineText(buffer, n);
        responseHeader_ += raw;
        tString line = raw.Copy(0, n - 2);
        line.Trim();
        line.Lower();
        ParseResponseHeader(line, raw);
    }
    if (n == 0) return false;
    if (badLength_) {
        // A length the body cannot have: the connection's framing is lost with it.
        statusCode_ = 999;
        statusText_ = "Invalid Content-Length";
        DropSocket();
        return false;
    }
    if (statusCode_ == 100) return true;
    if (statusCode_ == 204) {
        contentLength_ = 0;
        return true;
    }
    if (contentLength_ != 0) return HttpGet();
    return true;
}

bool tHttpClient::ParseResponseHeader(const tString& line, const tString& rawLine) {
    int at = line.Find("content-type: ");
    if (at >= 0 && contentType_.Length() == 0) {
        contentType_ = ValueAfter(line, at, "content-type: ");
        return true;
    }
    at = line.Find("content-encoding: ");
    if (at >= 0 && contentEncoding_.Length() == 0) {
        contentEncoding_ = ValueAfter(line, at, "content-encoding: ");
        return true;
    }
    at = line.Find("content-length: ");
    if (at >= 0 && contentLength_ <= 0) {
        const tString value = ValueAfter(line, at, "content-length: ");
        errno = 0;
        char* end = nullptr;
        const long long length = std::strtoll(value.c_str(), &end, 10);
        if (end == value.c_str() || length < 0 || errno == ERANGE) {
            badLength_ = true;
            contentLength_ = 0;
        } else {
            // Anything from the limit up is refused alike: keep it inside 32 bits.
            contentLength_ = static_cast<int>(length > 0x7FFFFFFF ? 0x7FFFFFFF : length);
        }
        return true;
    }
    at = line.Find("transfer-encoding: ");
    if (at >= 0) {
        const tString value = ValueAfter(line, at, "transfer-encoding: ");
        transferEncodings_.Add(new tString(value));
        if (!chunked_ && value.Find("chunked") >= 0) chunked_ = true;
        return true;
    }
    at = line.Find("connection: ");
    if (at >= 0 && connectionValue_.Length() == 0) {
        connectionValue_ = ValueAfter(line, at, "connection: ");
        if (connectionValue_ == "close") closeAfterResponse_ = true;
        return true;
    }
    at = line.Find("www-authenticate: ");
    if (at >= 0) return ParseAuthenticate(line, at, rawLine);
    return false;
}

// ---------------------------------------------------------------------------------------------
// The body

bool tHttpClient::RefuseSize(double bytes) {
    ConsolePrintf("%s%f%s%f%s\n", "HttpGet (", bytes / kMb, " Mb) exceeded the ", kBodyLimit / kMb,
                  " Mb limit of data to receive");
    return false;
}

void tHttpClient::MakeRoom(int n) {
    const long long needed = static_cast<long long>(body_.Length()) + n + 1;
    if (needed <= body_.Capacity()) return;
    // The string grows by exactly what it is asked for: doubling keeps a body that arrives in
    // small reads from being copied once per read.
    long long target = std::max(needed, 2LL * body_.Capacity());
    target = std::min(target, static_cast<long long>(kBodyLimit));
    body_.Reserve(static_cast<int>(target));
}

bool tHttpClient::AppendBody(const char* data, int n) {
    if (n <= 0) return true;
    if (static_cast<long long>(body_.Length()) + n >= kBodyLimit)
        return RefuseSize(static_cast<double>(body_.Length()) + n);
    MakeRoom(n);
    body_.Append(data, n);
    return true;
}

bool tHttpClient::ReadChunked(char* buffer) {
    for (;;) {
        const int n = socket_->ReceiveLine(buffer, kLineSize, timeout_);
        if (n < 2) break;
        if (n == 2) continue;
        // The leading hexadecimal number; what follows it (extensions, the line end) is not
        // read.
        const tString line = LineText(buffer, n);
        char* end = nullptr;
        errno = 0;
        const unsigned long long parsed = std::strtoull(line.c_str(), &end, 16);
        if (end == line.c_str() || parsed == 0) break;
        const unsigned long long total =
            static_cast<unsigned long long>(body_.Length()) + std::min(parsed, 0xFFFFFFFFull);
        if (errno == ERANGE || total >= static_cast<unsigned long long>(kBodyLimit))
            return RefuseSize(static_cast<double>(body_.Length()) + static_cast<double>(parsed));
        unsigned left = static_cast<unsigned>(parsed);
        while (left > 0) {
            const int want = left < unsigned(kChunkRead) ? static_cast<int>(left) : kChunkRead;
            const int got = socket_->Receive(buffer, want, 0, timeout_);
            if (got <= 0 || !AppendBody(buffer, got)) break;
            left -= static_cast<unsigned>(got);
        }
        // A chunk cut short is a body cut short, not a complete one.
        if (left > 0) return false;
    }
    return true;
}

bool tHttpClient::ReadUntilClose(char* buffer) {
    body_.Reserve(16000);
    for (;;) {
        const int got = socket_->Receive(buffer, kReadSize, 0, 0);
        if (got <= 0) break;
        if (!AppendBody(buffer, got)) return false;
    }
    return true;
}

bool tHttpClient::ReadLines(char* buffer) {
    for (;;) {
        const int n = socket_->ReceiveLine(buffer, kLineSize, timeout_);
        if (n < 2) break;
        if (!AppendBody(buffer, n)) return false;
    }
    return true;
}

bool tHttpClient::ReadKnownLength(char* buffer) {
    if (contentLength_ >= kBodyLimit) return RefuseSize(contentLength_);
    // Room for the declared length, but only as the bytes arrive: a header alone never makes
    // the client hold 50 MB.
    MakeRoom(std::min(contentLength_, kFirstReserve));
    int left = contentLength_;
    while (left > 0) {
        const int got = socket_->Receive(buffer, left < kReadSize ? left : kReadSize, 0, timeout_);
        if (got <= 0 || !AppendBody(buffer, got)) break;
        left -= got;
    }
    if (left == 0) return true;
    // Fewer bytes than the header promised: the body is incomplete and the connection's framing
    // unknown.
    DropSocket();
    return false;
}

bool tHttpClient::HttpGet() {
    char buffer[kReadBuffer];
    if (contentLength_ == -1) contentLength_ = 0;
    if (socket_ == nullptr) return false;
    if (chunked_) {
        const bool read = ReadChunked(buffer);
        // The body ends the connection: the next request connects again.
        DropSocket();
        return read;
    }
    bool read = false;
    if (closeAfterResponse_)
        read = ReadUntilClose(buffer);
    else if (contentLength_ == 0)
        read = ReadLines(buffer);
    else
        read = ReadKnownLength(buffer);
    if (!read) return false;
    if (contentEncoding_ == "deflate") return InflateBody();
    return true;
}

bool tHttpClient::InflateBody() {
    tString inflated;
    // HTTP's "deflate" is the zlib format: a two-byte header, the raw stream and an Adler-32 of
    // the result. Some servers send the raw stream alone, so that is tried next.
    const int n = body_.Length();
    const auto* bytes = reinterpret_cast<const unsigned char*>(body_.c_str());
    const bool zlibHeader = n >= 6 && (bytes[0] & 0x0F) == 8 && (bytes[0] >> 4) <= 7 &&
                            (bytes[1] & 0x20) == 0 && ((bytes[0] << 8) | bytes[1]) % 31 == 0;
    if (zlibHeader && GzipUncompress(body_.Copy(2, n - 6), &inflated, false)) {
        const uLong sum =
            adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(inflated.c_str()),
                    static_cast<uInt>(inflated.Length()));
        const uLong stated = (uLong(bytes[n - 4]) << 24) | (uLong(bytes[n - 3]) << 16) |
                             (uLong(bytes[n - 2]) << 8) | uLong(bytes[n - 1]);
        if (sum == stated) {
            body_ = inflated;
            return true;
        }
    }
    if (GzipUncompress(body_, &inflated, false)) {
        body_ = inflated;
        return true;
    }
    return false;
}
