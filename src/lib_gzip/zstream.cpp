#include "lib_gzip/zstream.h"

#include "lib_gzip/gzip.h"

#include <zlib.h>

namespace {

bool LengthsFit(const int* destLength, int sourceLength) {
    return destLength != nullptr && *destLength >= 0 && sourceLength >= 0;
}

// Sets the stream up at its first packet and resets it for every later one, then points it at
// this packet's buffers. Z_OK, or the status of the set-up that failed.
template <typename Init, typename Reset>
int Prepare(z_stream* s, bool* ready, Init init, Reset reset, char* dest, int destLength,
            const char* source, int sourceLength) {
    if (!*ready) {
        const int rc = init(s);
        if (rc != Z_OK) return rc;
        *ready = true;
    } else if (reset(s) != Z_OK) {
        return Z_STREAM_ERROR;
    }
    s->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source));
    s->avail_in = static_cast<uInt>(sourceLength);
    s->next_out = reinterpret_cast<Bytef*>(dest);
    s->avail_out = static_cast<uInt>(destLength);
    return Z_OK;
}

} // namespace

ZDeflateStream::ZDeflateStream() : stream_(new z_stream{}) {}

ZDeflateStream::~ZDeflateStream() {
    if (ready_) deflateEnd(stream_.get());
}

int ZDeflateStream::Compress(char* dest, int* destLength, const char* source, int sourceLength) {
    if (!LengthsFit(destLength, sourceLength)) return Z_STREAM_ERROR;
    z_stream* s = stream_.get();
    const int ready = Prepare(
        s, &ready_, [](z_stream* z) { return deflateInit(z, Z_DEFAULT_COMPRESSION); },
        [](z_stream* z) { return deflateReset(z); }, dest, *destLength, source, sourceLength);
    if (ready != Z_OK) return ready;
    // As compress does: finish at once, and a destination that runs out ends with Z_BUF_ERROR.
    int rc;
    do {
        rc = deflate(s, Z_FINISH);
    } while (rc == Z_OK);
    *destLength = static_cast<int>(s->total_out);
    return rc == Z_STREAM_END ? Z_OK : rc;
}

ZInflateStream::ZInflateStream() : stream_(new z_stream{}) {}

ZInflateStream::~ZInflateStream() {
    if (ready_) inflateEnd(stream_.get());
}

int ZInflateStream::Uncompress(char* dest, int* destLength, const char* source, int sourceLength) {
    if (!LengthsFit(destLength, sourceLength)) return Z_STREAM_ERROR;
    // uncompress tells an empty destination's overflow apart with a byte of its own.
    if (*destLength == 0) return ZUncompress(dest, destLength, source, sourceLength);
    z_stream* s = stream_.get();
    const int ready = Prepare(
        s, &ready_, [](z_stream* z) { return inflateInit(z); },
        [](z_stream* z) { return inflateReset(z); }, dest, *destLength, source, sourceLength);
    if (ready != Z_OK) return ready;
    int rc;
    do {
        rc = inflate(s, Z_NO_FLUSH);
    } while (rc == Z_OK);
    *destLength = static_cast<int>(s->total_out);
    // uncompress's verdicts: a dictionary or input that ends early is corrupt data; output that
    // does not fit is Z_BUF_ERROR.
    if (rc == Z_STREAM_END) return Z_OK;
    if (rc == Z_NEED_DICT) return Z_DATA_ERROR;
    if (rc == Z_BUF_ERROR && s->avail_out > 0) return Z_DATA_ERROR;
    return rc;
}
