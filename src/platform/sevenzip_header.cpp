// The 7z header's numbers, after the format's own description (7-Zip's 7zFormat.txt): a
// signature header names the header; the header is either plain (kHeader) or one stream packed
// in a folder that an "encoded header" describes. Only the numbers are read; every property this
// does not need is passed over by its size.
#include "platform/sevenzip_header.h"

#include "platform/files.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <lzma.h>

namespace sevenzip {

namespace {

// The six bytes a 7z archive begins with, compared against the start of the file.
constexpr unsigned char kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

enum : unsigned char {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCRC = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEncodedHeader = 0x17,
};

// A bound on every count read, before anything is sized from it: no count may exceed the bytes
// it takes to describe the things counted.
class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    bool Byte(unsigned char* b) {
        if (at_ >= size_) return false;
        *b = data_[at_++];
        return true;
    }
    // The format's number: the leading one bits of the first byte say how many bytes follow.
    bool Number(std::uint64_t* value) {
        // Example: first byte 0x85 has its top bit set, so one byte follows, say 0x34, giving
        // 0x34; the next mask, 0x40, is clear in 0x85, so its low six bits, 5, land above it:
        // 0x0534. A first byte with all eight bits set takes the eight bytes that follow as the
        // whole value.
        unsigned char first = 0;
        if (!Byte(&first)) return false;
        unsigned char mask = 0x80;
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) {
                v |= static_cast<std::uint64_t>(first & (mask - 1)) << (8 * i);
                *value = v;
                return true;
            }
            unsigned char next = 0;
            if (!Byte(&next)) return false;
            v |= static_cast<std::uint64_t>(next) << (8 * i);
            mask >>= 1;
        }
        *value = v;
        return true;
    }
    // A count of things each described by at least one bit of what is left.
    bool Count(std::uint64_t* value) { return Number(value) && *value <= (size_ - at_) * 8 + 8; }
    bool Skip(std::uint64_t n) {
        if (n > size_ - at_) return false;
        at_ += static_cast<std::size_t>(n);
        return true;
    }
    std::size_t At() const { return at_; }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Coder {
    std::vector<unsigned char> id;
    std::vector<unsigned char> properties;
    std::uint64_t outStreams = 1;
};

// A folder: its coders, the total of their out streams, one unpack size for each, and whether the
// folder's data has a CRC.
struct Folder {
    std::vector<Coder> coders;
    std::uint64_t outStreams = 0;
    std::vector<std::uint64_t> unpackSizes;
    bool crcDefined = false;
};

// What a streams section gives: where the packed streams start (counted past the 32-byte signature
// header), their sizes and count, the folders, and the number of unpacked streams.
struct Streams {
    std::uint64_t packPos = 0;
    std::vector<std::uint64_t> packSizes;
    std::uint64_t packStreams = 0;
    std::vector<Folder> folders;
    std::uint64_t unpackStreams = 0;
};

// Bits for count things: all set, or a bit field.
bool Defined(Reader& r, std::uint64_t count, std::vector<bool>* bits) {
    // A non-zero first byte means every item is defined and no bit field follows; otherwise the
    // bits follow most significant first, eight to a byte, so 10 items take two bytes.
    unsigned char all = 0;
    if (!r.Byte(&all)) return false;
    bits->assign(static_cast<std::size_t>(count), true);
    if (all != 0) return true;
    unsigned char byte = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i % 8 == 0 && !r.Byte(&byte)) return false;
        (*bits)[static_cast<std::size_t>(i)] = (byte & (0x80 >> (i % 8))) != 0;
    }
    return true;
}

// The CRCs themselves are not needed: four bytes are passed over for each defined one.
bool Digests(Reader& r, std::uint64_t count, std::vector<bool>* bits) {
    if (!Defined(r, count, bits)) return false;
    return r.Skip(4 * static_cast<std::uint64_t>(std::count(bits->begin(), bits->end(), true)));
}

bool PackInfo(Reader& r, Streams& s) {
    if (!r.Number(&s.packPos) || !r.Count(&s.packStreams)) return false;
    for (;;) {
        unsigned char id = 0;
        if (!r.Byte(&id)) return false;
        // Sections may come in any order until the end mark; CRCs are only passed over, and an
        // unknown id fails.
        if (id == kEnd) return true;
        std::vector<bool> crcs;
        if (id == kSize) {
            s.packSizes.resize(static_cast<std::size_t>(s.packStreams));
            for (std::uint64_t& size : s.packSizes)
                if (!r.Number(&size)) return false;
        } else if (id == kCRC) {
            if (!Digests(r, s.packStreams, &crcs)) return false;
        } else {
            return false;
        }
    }
}

bool ReadFolder(Reader& r, Folder& f) {
    std::uint64_t coders = 0;
    // The bound of 64 coders keeps a damaged count from building a large folder.
    if (!r.Count(&coders) || coders == 0 || coders > 64) return false;
    std::uint64_t inStreams = 0;
    for (std::uint64_t i = 0; i < coders; ++i) {
        unsigned char flags = 0;
        // A set top bit is refused; the low four bits give the length of the coder id.
        if (!r.Byte(&flags) || (flags & 0x80) != 0) return false;
        Coder c;
        c.id.resize(flags & 0x0F);
        for (unsigned char& b : c.id)
            if (!r.Byte(&b)) return false;
        std::uint64_t in = 1;
        // Bit 0x10 means the coder lists its own in and out counts; otherwise it has one of each.
        if ((flags & 0x10) != 0 && (!r.Count(&in) || !r.Count(&c.outStreams))) return false;
        if (in > 64 || c.outStreams > 64) return false;
        // Bit 0x20 means properties follow, up to 1024 bytes here.
        if ((flags & 0x20) != 0) {
            std::uint64_t size = 0;
            if (!r.Count(&size) || size > 1024) return false;
            c.properties.resize(static_cast<std::size_t>(size));
            for (unsigned char& b : c.properties)
                if (!r.Byte(&b)) return false;
        }
        inStreams += in;
        f.outStreams += c.outStreams;
        f.coders.push_back(std::move(c));
    }
    if (f.outStreams == 0) return false;
    // The bind pairs, one fewer than the out streams, are read only to step past them.
    for (std::uint64_t i = 0; i + 1 < f.outStreams; ++i) {
        std::uint64_t in = 0, out = 0;
        if (!r.Number(&in) || !r.Number(&out)) return false;
    }
    if (inStreams < f.outStreams - 1) return false;
    // Packed streams are the in streams no bind pair feeds: one coder with one in and one out has
    // none bound and one packed stream, whose index is then not listed.
    const std::uint64_t packed = inStreams - (f.outStreams - 1);
    if (packed > 1) {
        for (std::uint64_t i = 0; i < packed; ++i) {
            std::uint64_t index = 0;
            if (!r.Number(&index)) return false;
        }
    }
    return true;
}

bool UnpackInfo(Reader& r, Streams& s) {
    unsigned char id = 0;
    std::uint64_t count = 0;
    unsigned char external = 0;
    if (!r.Byte(&id) || id != kFolder || !r.Count(&count) || !r.Byte(&external) || external != 0)
        return false;
    s.folders.resize(static_cast<std::size_t>(count));
    for (Folder& f : s.folders)
        if (!ReadFolder(r, f)) return false;
    if (!r.Byte(&id) || id != kCodersUnpackSize) return false;
    // One size per out stream of each folder, in folder order; Read later takes the last as the
    // folder's unpacked size.
    for (Folder& f : s.folders) {
        f.unpackSizes.resize(static_cast<std::size_t>(f.outStreams));
        for (std::uint64_t& size : f.unpackSizes)
            if (!r.Number(&size)) return false;
    }
    for (;;) {
        if (!r.Byte(&id)) return false;
        if (id == kEnd) return true;
        if (id != kCRC) return false;
        std::vector<bool> crcs;
        // A folder without a CRC here keeps crcDefined false, which SubStreamsInfo counts on.
        if (!Digests(r, s.folders.size(), &crcs)) return false;
        for (std::size_t i = 0; i < s.folders.size(); ++i)
            s.folders[i].crcDefined = crcs[i];
    }
}

bool SubStreamsInfo(Reader& r, Streams& s) {
    // Without a kNumUnpackStream section each folder holds one stream.
    std::vector<std::uint64_t> perFolder(s.folders.size(), 1);
    unsigned char id = 0;
    if (!r.Byte(&id)) return false;
    if (id == kNumUnpackStream) {
        for (std::uint64_t& n : perFolder)
            if (!r.Count(&n)) return false;
        if (!r.Byte(&id)) return false;
    }
    s.unpackStreams = 0;
    for (std::uint64_t n : perFolder) {
        // The wrap check keeps a damaged set of counts from summing to a small number.
        s.unpackStreams += n;
        if (s.unpackStreams < n) return false;
    }
    if (id == kSize) {
        for (std::uint64_t n : perFolder) {
            // Each folder lists one size fewer than its streams; they are read only to step past
            // them.
            for (std::uint64_t i = 1; i < n; ++i) {
                std::uint64_t size = 0;
                if (!r.Number(&size)) return false;
            }
        }
        if (!r.Byte(&id)) return false;
    }
    for (;;) {
        if (id == kEnd) return true;
        if (id != kCRC) return false;
        std::uint64_t unknown = 0;
        // CRCs are listed only for streams whose CRC the folder does not already give: two folders
        // of 3 and 1 streams, the second with a folder CRC, list 3.
        for (std::size_t i = 0; i < s.folders.size(); ++i)
            if (perFolder[i] != 1 || !s.folders[i].crcDefined) unknown += perFolder[i];
        if (unknown > s.unpackStreams) return false;
        std::vector<bool> crcs;
        if (!Digests(r, unknown, &crcs) || !r.Byte(&id)) return false;
    }
}

bool StreamsInfo(Reader& r, Streams& s) {
    bool sub = false;
    for (;;) {
        unsigned char id = 0;
        if (!r.Byte(&id)) return false;
        if (id == kEnd) break;
        if (id == kPackInfo) {
            if (!PackInfo(r, s)) return false;
        } else if (id == kUnpackInfo) {
            if (!UnpackInfo(r, s)) return false;
        } else if (id == kSubStreamsInfo) {
            if (!SubStreamsInfo(r, s)) return false;
            sub = true;
        } else {
            return false;
        }
    }
    // Without substreams each folder counts as one unpacked stream.
    if (!sub) s.unpackStreams = s.folders.size();
    return true;
}

bool SkipArchiveProperties(Reader& r) {
    for (;;) {
        unsigned char type = 0;
        std::uint64_t size = 0;
        if (!r.Byte(&type)) return false;
        // A zero type ends the list; each property is passed over by its size.
        if (type == 0) return true;
        if (!r.Number(&size) || !r.Skip(size)) return false;
    }
}

// The plain header's counts.
bool HeaderOf(const std::vector<unsigned char>& bytes, HeaderCounts* counts, std::string* why) {
    Reader r(bytes.data(), bytes.size());
    unsigned char id = 0;
    // The plain header must open with kHeader; each optional section is then tested in the
    // format's order, and one that is absent leaves its id for the next test.
    if (!r.Byte(&id) || id != kHeader) return *why = "its header is damaged", false;
    if (!r.Byte(&id)) return *why = "its header is damaged", false;
    if (id == kArchiveProperties) {
        if (!SkipArchiveProperties(r) || !r.Byte(&id)) return *why = "its header is damaged", false;
    }
    if (id == kAdditionalStreamsInfo) {
        Streams extra;
        if (!StreamsInfo(r, extra) || !r.Byte(&id)) return *why = "its header is damaged", false;
    }
    if (id == kMainStreamsInfo) {
        Streams main;
        if (!StreamsInfo(r, main) || !r.Byte(&id)) return *why = "its header is damaged", false;
        // Counts come only from the main streams; an archive without them keeps the zeros
        // ReadHeaderCounts set.
        counts->folders = main.folders.size();
        counts->packStreams = main.packStreams;
        counts->unpackStreams = main.unpackStreams;
    }
    // Only the number of files is read; the rest of the files section is not parsed.
    if (id == kFilesInfo && !r.Number(&counts->files)) return *why = "its header is damaged", false;
    return true;
}

// Unpacks the one stream of an encoded header with LZMA or LZMA2, its dictionary no larger than
// what it unpacks to.
bool Unpack(const Coder& coder, const std::vector<unsigned char>& packed, std::size_t size,
            std::vector<unsigned char>* out, std::string* why) {
    // Coders are chosen by exact id; an empty id or a single zero byte means the stream is stored
    // as is and is copied.
    const bool lzma = coder.id == std::vector<unsigned char>{0x03, 0x01, 0x01};
    const bool lzma2 = coder.id == std::vector<unsigned char>{0x21};
    if (coder.id.empty() || coder.id == std::vector<unsigned char>{0x00}) {
        if (packed.size() < size) return *why = "its header is cut short", false;
        out->assign(packed.begin(), packed.begin() + static_cast<long>(size));
        return true;
    }
    if (!lzma && !lzma2) {
        *why = "its header is packed with a method that is not read here (only LZMA, LZMA2 or "
               "none)";
        return false;
    }
    lzma_filter filters[2] = {{lzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
                              {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_properties_decode(&filters[0], nullptr, coder.properties.data(),
                               coder.properties.size()) != LZMA_OK)
        return *why = "its header's packing is damaged", false;
    // lzma_properties_decode allocates the options, which the unique_ptr frees on every return
    // below; the clamp that follows makes a 64 MiB dictionary for a 100000-byte header a
    // 100000-byte one, never below the library's minimum.
    std::unique_ptr<lzma_options_lzma, void (*)(void*)> options(
        static_cast<lzma_options_lzma*>(filters[0].options), std::free);
    // A larger dictionary than the data it unpacks to holds nothing more.
    options->dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(
        LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(options->dict_size, size)));
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&stream, filters) != LZMA_OK)
        return *why = "its header's packing is damaged", false;
    // The output is sized to the expected length, so decoding stops once it is full even if input
    // remains.
    out->resize(size);
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    stream.next_out = out->data();
    stream.avail_out = out->size();
    lzma_ret ret = LZMA_OK;
    // LZMA_FINISH is passed once the input is used up; the loop ends on a full output or on any
    // result other than LZMA_OK.
    while (ret == LZMA_OK && stream.avail_out > 0)
        ret = lzma_code(&stream, stream.avail_in > 0 ? LZMA_RUN : LZMA_FINISH);
    lzma_end(&stream);
    // Success means exactly the expected bytes came out; an early stream end or an error leaves
    // output unfilled.
    if (stream.avail_out != 0) return *why = "its header's packing is damaged", false;
    return true;
}

bool ReadAt(winfs::Handle file, std::uint64_t at, std::vector<unsigned char>* bytes) {
    // The seek takes a signed offset, so a larger position is refused before the cast.
    if (at > static_cast<std::uint64_t>(INT64_MAX) ||
        !winfs::SetFilePointerEx(file, static_cast<std::int64_t>(at), nullptr, 0))
        return false;
    std::size_t done = 0;
    while (done < bytes->size()) {
        std::uint32_t got = 0;
        const auto want =
            static_cast<std::uint32_t>(std::min<std::size_t>(bytes->size() - done, 1 << 20));
        // A read of zero bytes means the file ended before the buffer filled.
        if (!winfs::ReadFile(file, bytes->data() + done, want, &got) || got == 0) return false;
        done += got;
    }
    return true;
}

bool Read(winfs::Handle file, std::uint64_t maxHeaderBytes, HeaderCounts* counts,
          std::string* why) {
    // The signature header is 32 bytes: the signature in the first six, the header's offset at 12
    // and its size at 20, each eight bytes little-endian.
    std::vector<unsigned char> start(32);
    if (!ReadAt(file, 0, &start) || std::memcmp(start.data(), kSignature, 6) != 0)
        return *why = "it is no 7z archive", false;
    std::uint64_t offset = 0, size = 0;
    // Built from the highest byte down: bytes 12 to 19 of 20 00 00 00 00 00 00 00 give offset 32,
    // so the header is read at 64.
    for (int i = 7; i >= 0; --i) {
        offset = offset << 8 | start[12 + i];
        size = size << 8 | start[20 + i];
    }
    // A zero-sized header is taken as an empty archive, with every count 0.
    if (size == 0) return true; // an empty archive
    // The offset is counted from the end of the 32-byte signature header, so it must leave room to
    // add 32.
    if (offset > UINT64_MAX - 32) return *why = "its header is cut short", false;
    if (size > maxHeaderBytes) {
        counts->headerTooLarge = true;
        return *why = "its header is larger than the bound allows", false;
    }
    std::vector<unsigned char> header(static_cast<std::size_t>(size));
    if (!ReadAt(file, 32 + offset, &header)) return *why = "its header is cut short", false;
    if (header[0] != kEncodedHeader) {
        counts->headerBytes = size;
        return HeaderOf(header, counts, why);
    }
    // The encoded header is a streams section after its id byte, and must describe one folder of
    // one coder with one packed stream.
    Reader r(header.data() + 1, header.size() - 1);
    Streams encoded;
    if (!StreamsInfo(r, encoded) || encoded.folders.size() != 1 || encoded.packSizes.size() != 1 ||
        encoded.folders[0].coders.size() != 1)
        return *why = "its encoded header is damaged or packed in a way that is not read here",
               false;
    const std::uint64_t unpacked = encoded.folders[0].unpackSizes.back();
    const std::uint64_t packedSize = encoded.packSizes[0];
    // Both sizes are bounded before buffers are made from them; headerTooLarge tells the caller
    // that the bound, not damage, stopped the read.
    if (unpacked > maxHeaderBytes || packedSize > maxHeaderBytes) {
        counts->headerTooLarge = true;
        return *why = "its header is larger than the bound allows", false;
    }
    std::vector<unsigned char> packed(static_cast<std::size_t>(packedSize));
    if (encoded.packPos > UINT64_MAX - 32 || !ReadAt(file, 32 + encoded.packPos, &packed))
        return *why = "its header is cut short", false;
    std::vector<unsigned char> plain;
    if (!Unpack(encoded.folders[0].coders[0], packed, static_cast<std::size_t>(unpacked), &plain,
                why))
        return false;
    counts->headerBytes = unpacked;
    return HeaderOf(plain, counts, why);
}

} // namespace

bool ReadHeaderCounts(const char* path, std::uint64_t maxHeaderBytes, HeaderCounts* counts,
                      std::string* why) {
    return ReadHeaderCounts(path, -1, maxHeaderBytes, counts, why);
}

bool ReadHeaderCounts(const char* path, int held, std::uint64_t maxHeaderBytes,
                      HeaderCounts* counts, std::string* why) {
    *counts = HeaderCounts{};
    // Every count starts at 0, so fields a header lacks read as 0; a held descriptor is
    // duplicated, so the close below leaves the caller's own open.
    const winfs::Handle file =
        held >= 0 ? winfs::DuplicateForReading(held)
                  : winfs::CreateFile(path, winfs::kGenericRead,
                                      winfs::kShareRead | winfs::kShareWrite, winfs::kOpenExisting);
    if (file == winfs::kInvalidHandle) {
        *why = "it cannot be opened";
        return false;
    }
    const bool read = Read(file, maxHeaderBytes, counts, why);
    winfs::CloseHandle(file);
    return read;
}

} // namespace sevenzip
