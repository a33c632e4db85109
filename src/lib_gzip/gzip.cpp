#include "lib_gzip/gzip.h"

#include <cstdint>

#include <zlib.h>

namespace {

// The largest length a tString can be resized to.
constexpr std::int64_t kLargestString = MAX_STRING_SIZE - 1;

Bytef* Bytes(tString* s) {
    return reinterpret_cast<Bytef*>(s->Ref()->Chars());
}

Bytef* Input(const tString& s) {
    return reinterpret_cast<Bytef*>(const_cast<char*>(s.c_str()));
}

enum class Pass { Done, Failed };

// One deflate pass over the whole source into a target of the given capacity. Each call that
// finds the output space used up starts again at the target's start, so a short target ends with
// a wrong text but the right total; filled tells the caller to run a second pass with that total.
Pass Deflate(const tString& source, tString* target, int capacity, uLong* total, bool* filled) {
    z_stream s{};
    if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return Pass::Failed;
    }
    target->Resize(capacity);
    s.next_in = Input(source);
    s.avail_in = static_cast<uInt>(source.Length());
    *filled = false;
    for (;;) {
        s.next_out = Bytes(target);
        s.avail_out = static_cast<uInt>(capacity);
        const int rc = deflate(&s, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) {
            deflateEnd(&s);
            target->Clear();
            return Pass::Failed;
        }
        *filled = true;
        if (s.avail_out != 0) break;
    }
    *total = s.total_out;
    target->Resize(static_cast<int>(*total));
    if (deflateEnd(&s) != Z_OK) {
        target->Clear();
        return Pass::Failed;
    }
    return Pass::Done;
}

// zlib's lengths are unsigned and wider: a negative one never reaches it.
template <typename Call>
int WithLengths(int* destLength, int sourceLength, Call call) {
    if (destLength == nullptr || *destLength < 0 || sourceLength < 0) return Z_STREAM_ERROR;
    uLongf out = static_cast<uLongf>(*destLength);
    const int rc = call(&out, static_cast<uLong>(sourceLength));
    *destLength = static_cast<int>(out);
    return rc;
}

} // namespace

bool GzipCompress(tString source, tString* target, int* length) {
    *length = 0;
    const int n = source.Length();
    const int capacity = static_cast<int>((n <= 10 ? 11 : n) * 1.01 + 12);
    uLong total = 0;
    bool filled = false;
    if (Deflate(source, target, capacity, &total, &filled) != Pass::Done) return false;
    if (filled && Deflate(source, target, static_cast<int>(total), &total, &filled) != Pass::Done) {
        return false;
    }
    *length = static_cast<int>(total);
    return true;
}

bool GzipUncompress(tString source, tString* target, bool gzip) {
    const int n = source.Length();
    const std::int64_t step = n / 2;
    std::int64_t capacity = std::int64_t(n) + step;
    auto fail = [target] {
        target->Clear();
        return false;
    };
    if (capacity > kLargestString) return fail();
    target->Resize(static_cast<int>(capacity));

    z_stream s{};
    s.next_in = Input(source);
    s.avail_in = static_cast<uInt>(n);
    if (inflateInit(&s) != Z_OK) return fail();
    if (inflateReset2(&s, 15 + 16) != Z_OK) {
        inflateEnd(&s);
        return fail();
    }
    if (!gzip) {
        inflateEnd(&s);
        s = z_stream{};
        s.next_in = Input(source);
        s.avail_in = static_cast<uInt>(n);
        if (inflateInit2(&s, -15) != Z_OK) return fail();
    }

    int rc = Z_OK;
    for (;;) {
        if (static_cast<std::int64_t>(s.total_out) >= capacity) {
            // A stream that inflates beyond the largest string is refused as a broken one.
            if (capacity + step > kLargestString) break;
            capacity += step;
            target->Resize(static_cast<int>(capacity));
        }
        s.next_out = Bytes(target) + s.total_out;
        s.avail_out = static_cast<uInt>(capacity - static_cast<std::int64_t>(s.total_out));
        rc = inflate(&s, Z_SYNC_FLUSH);
        if (rc != Z_OK) break;
    }
    const uLong total = s.total_out;
    if (inflateEnd(&s) != Z_OK || rc != Z_STREAM_END) return fail();
    target->Resize(static_cast<int>(total));
    return true;
}

int ZCompress(char* dest, int* destLength, const char* source, int sourceLength) {
    return WithLengths(destLength, sourceLength, [&](uLongf* out, uLong in) {
        return compress(reinterpret_cast<Bytef*>(dest), out, reinterpret_cast<const Bytef*>(source),
                        in);
    });
}

int ZCompress2(char* dest, int* destLength, const char* source, int sourceLength, int level) {
    return WithLengths(destLength, sourceLength, [&](uLongf* out, uLong in) {
        return compress2(reinterpret_cast<Bytef*>(dest), out,
                         reinterpret_cast<const Bytef*>(source), in, level);
    });
}

int ZUncompress(char* dest, int* destLength, const char* source, int sourceLength) {
    return WithLengths(destLength, sourceLength, [&](uLongf* out, uLong in) {
        return uncompress(reinterpret_cast<Bytef*>(dest), out,
                          reinterpret_cast<const Bytef*>(source), in);
    });
}
