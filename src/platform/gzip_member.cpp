// gzip members over zlib: deflateSetHeader gives the header the container asks for byte for
// byte, and inflate in gzip mode checks the trailer's CRC-32 and length itself.
#include "platform/gzip_member.h"
#include "platform/log.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <zlib.h>

namespace gzipmember {

namespace {

// Size of both the input and output buffers. In CompressMember a read shorter than this marks the
// end of input: 128 KiB of input is read as 64 KiB, 64 KiB and then 0 bytes, and that empty read
// finishes the stream.
constexpr std::uint32_t kPiece = 64 * 1024;
// The added 16 makes zlib write and expect a gzip header and trailer instead of its own wrapper.
constexpr int kGzipWindow = 15 + 16; // gzip wrapper, 32 KiB window
constexpr int kLevel = 6;
constexpr int kOsCode = 11;

// A short write is treated as a failure, the same as a failed one.
bool WriteAll(winfs::Handle out, const unsigned char* bytes, std::uint32_t count) {
    std::uint32_t done = 0;
    return winfs::WriteFile(out, bytes, count, &done) && done == count;
}

} // namespace

bool CompressMember(winfs::Handle in, winfs::Handle out, const std::string& name,
                    std::uint32_t mtime) {
    z_stream s{};
    if (deflateInit2(&s, kLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        LOG_F(ERROR, "gzip: out of memory");
        return false;
    }
    // deflate reads the name as a NUL-terminated string when its first call writes the header, so
    // this copy must live until the function ends.
    std::vector<char> headerName(name.begin(), name.end());
    headerName.push_back('\0');
    gz_header header{};
    header.time = mtime;
    header.os = kOsCode;
    header.name = reinterpret_cast<Bytef*>(headerName.data());
    deflateSetHeader(&s, &header);

    // Not cleared: every byte is written before it is read.
    const std::unique_ptr<unsigned char[]> input(new unsigned char[kPiece]);
    const std::unique_ptr<unsigned char[]> output(new unsigned char[kPiece]);
    bool ok = true;
    int flush = Z_NO_FLUSH;
    while (ok && flush != Z_FINISH) {
        std::uint32_t got = 0;
        if (!winfs::ReadFile(in, input.get(), kPiece, &got)) {
            LOG_F(ERROR, "gzip: %s: read error", name.c_str());
            ok = false;
            break;
        }
        // Z_FINISH makes deflate drain what it holds and append the CRC-32 and length trailer; the
        // outer loop ends after that round.
        flush = got < kPiece ? Z_FINISH : Z_NO_FLUSH;
        s.next_in = input.get();
        s.avail_in = got;
        // deflate stops when the output buffer fills, and more may still be pending. The buffer is
        // written and the call repeated until room is left over.
        do {
            s.next_out = output.get();
            s.avail_out = kPiece;
            deflate(&s, flush); // cannot fail with a valid stream and room to write
            if (!WriteAll(out, output.get(), kPiece - s.avail_out)) {
                LOG_F(ERROR, "gzip: write error");
                ok = false;
                break;
            }
        } while (s.avail_out == 0);
    }
    deflateEnd(&s);
    return ok;
}

int CheckMember(winfs::Handle in, std::uint64_t length) {
    // The ten fixed header bytes: two identification bytes, the method, the flags, four bytes of
    // MTIME, then XFL and OS.
    unsigned char fixed[10];
    std::uint32_t got = 0;
    if (length < sizeof fixed || !winfs::ReadFile(in, fixed, sizeof fixed, &got) ||
        got != sizeof fixed)
        return -1;
    if (fixed[0] != 0x1f || fixed[1] != 0x8b) {
        LOG_F(WARNING, "gzip: not in gzip format");
        return -1;
    }
    if (fixed[2] != Z_DEFLATED) {
        LOG_F(WARNING, "gzip: unknown method %d -- not supported", fixed[2]);
        return -1;
    }
    return 0;
}

int InflateMember(winfs::Handle in, std::uint64_t length, winfs::Handle out) {
    z_stream s{};
    if (inflateInit2(&s, kGzipWindow) != Z_OK) {
        LOG_F(ERROR, "gzip: out of memory");
        return 2;
    }
    // Not cleared: every byte is written before it is read.
    const std::unique_ptr<unsigned char[]> input(new unsigned char[kPiece]);
    const std::unique_ptr<unsigned char[]> output(new unsigned char[kPiece]);
    int result = 1;
    std::uint64_t left = length;
    // left counts down from length, so reads stay within the member even when more of the file
    // follows it.
    for (bool done = false; !done;) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kPiece));
        std::uint32_t got = 0;
        if (want > 0 && !winfs::ReadFile(in, input.get(), want, &got)) {
            LOG_F(ERROR, "gzip: read error");
            result = 2;
            break;
        }
        left -= got;
        // Input ran out, either because length was used up or because the file ended, before the
        // stream ended: result stays 1, a member cut short.
        if (got == 0) {
            LOG_F(WARNING, "gzip: unexpected end of file");
            break;
        }
        s.next_in = input.get();
        s.avail_in = got;
        do {
            s.next_out = output.get();
            s.avail_out = kPiece;
            const int rc = inflate(&s, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible, as when the last call filled the
            // output exactly and used up the input; the loop then reads more. Any other code, a
            // bad CRC-32 or length among them, leaves result at 1.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                LOG_F(WARNING, "gzip: invalid compressed data -- %s",
                      s.msg != nullptr ? s.msg : "format violated");
                done = true;
                break;
            }
            if (!WriteAll(out, output.get(), kPiece - s.avail_out)) {
                LOG_F(ERROR, "gzip: write error");
                result = 2;
                done = true;
                break;
            }
            // inflate returns Z_STREAM_END only after checking the trailer. Any input past the
            // member in this buffer is left unused.
            if (rc == Z_STREAM_END) {
                result = 0;
                done = true;
                break;
            }
        } while (s.avail_out == 0); // a full output may hide more behind it
    }
    inflateEnd(&s);
    return result;
}

} // namespace gzipmember
