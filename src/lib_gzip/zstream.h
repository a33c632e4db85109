// Kept zlib streams for the packets of one connection: one deflate and one inflate stream, each
// set up at its first use and reset for every packet after that.
//
// zlib's one-shot compress and uncompress set a stream up and tear it down for every call (about
// 256 KiB of deflate state allocated, cleared and freed per packet). A reset stream starts from
// the same state, so the bytes are exactly those of the one-shot functions: the zlib format at
// the default level for compression, and the same results, lengths and failure statuses for
// decompression.
//
// A stream is used by one thread at a time, like the packet layer that owns it.
#pragma once

#include <memory>

struct z_stream_s;

class ZDeflateStream {
public:
    ZDeflateStream();
    ~ZDeflateStream();
    ZDeflateStream(const ZDeflateStream&) = delete;
    ZDeflateStream& operator=(const ZDeflateStream&) = delete;

    // ZCompress on the kept stream: *destLength is the capacity on entry and the length written
    // on return; the result is what compress gives (0 on success, -5 when the destination is too
    // small, -4 when the stream cannot be set up, -2 for a negative length).
    int Compress(char* dest, int* destLength, const char* source, int sourceLength);

private:
    std::unique_ptr<z_stream_s> stream_;
    bool ready_ = false;
};

class ZInflateStream {
public:
    ZInflateStream();
    ~ZInflateStream();
    ZInflateStream(const ZInflateStream&) = delete;
    ZInflateStream& operator=(const ZInflateStream&) = delete;

    // ZUncompress on the kept stream: *destLength is the capacity on entry and the length
    // inflated on return; the result is what uncompress gives (0 on success, -5 when the data
    // inflates to more than the destination holds, -3 for corrupt or cut data).
    int Uncompress(char* dest, int* destLength, const char* source, int sourceLength);

private:
    std::unique_ptr<z_stream_s> stream_;
    bool ready_ = false;
};
