/*
 * Writes and parses the test server's message body fields, shifting each byte into place so the
 * wire order is little-endian whatever the host's order. BodyWriter appends each field to one
 * growing string and returns itself, so calls chain. BodyReader walks a borrowed view with a
 * position, and every fixed-size read goes through Take. Once any read runs short, the reader
 * stays failed and hands back zero or empty values.
 */
#include "support/wire_body.h"

#include <cstring>

namespace testserver {

namespace {

// Casting to uint64_t first lets one shift loop serve every width, so I32(-2) arrives as
// 0xFFFFFFFE and goes out as FE FF FF FF.
template <typename T>
void PutLittleEndian(std::string& out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<char>(static_cast<uint64_t>(v) >> (8 * i) & 0xFF));
    }
}

template <typename T>
T GetLittleEndian(const char* at) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        // The byte passes through uint8_t so that a char above 0x7F is not sign-extended into the
        // higher bytes; 34 12 gives 0x1234.
        v |= static_cast<uint64_t>(static_cast<uint8_t>(at[i])) << (8 * i);
    }
    return static_cast<T>(v);
}

} // namespace

BodyWriter& BodyWriter::U8(uint8_t v) {
    bytes_.push_back(static_cast<char>(v));
    return *this;
}

BodyWriter& BodyWriter::U16(uint16_t v) {
    PutLittleEndian(bytes_, v);
    return *this;
}

BodyWriter& BodyWriter::U32(uint32_t v) {
    PutLittleEndian(bytes_, v);
    return *this;
}

BodyWriter& BodyWriter::I64(int64_t v) {
    PutLittleEndian(bytes_, static_cast<uint64_t>(v));
    return *this;
}

BodyWriter& BodyWriter::F64(double v) {
    uint64_t bits = 0;
    // The double's bit pattern is copied out and written as eight raw bytes, low byte first.
    std::memcpy(&bits, &v, sizeof bits);
    PutLittleEndian(bytes_, bits);
    return *this;
}

BodyWriter& BodyWriter::Str(std::string_view text) {
    bytes_.append(text);
    bytes_.push_back('\0');
    return *this;
}

BodyWriter& BodyWriter::Bin(std::string_view bytes) {
    U32(static_cast<uint32_t>(bytes.size()));
    bytes_.append(bytes);
    return *this;
}

BodyWriter& BodyWriter::StrList(const std::vector<std::string>& texts) {
    U32(static_cast<uint32_t>(texts.size()));
    for (const auto& t : texts)
        Str(t);
    return *this;
}

BodyWriter& BodyWriter::Raw(std::string_view bytes) {
    bytes_.append(bytes);
    return *this;
}

bool BodyReader::Take(size_t n, const char** at) {
    // pos_ never passes the end, so the subtraction cannot wrap, and a failed reader refuses even
    // a zero-byte take.
    if (!ok_ || bytes_.size() - pos_ < n) {
        ok_ = false;
        return false;
    }
    *at = bytes_.data() + pos_;
    pos_ += n;
    return true;
}

uint8_t BodyReader::U8() {
    const char* at = nullptr;
    return Take(1, &at) ? static_cast<uint8_t>(*at) : 0;
}

uint16_t BodyReader::U16() {
    const char* at = nullptr;
    return Take(2, &at) ? GetLittleEndian<uint16_t>(at) : 0;
}

uint32_t BodyReader::U32() {
    const char* at = nullptr;
    return Take(4, &at) ? GetLittleEndian<uint32_t>(at) : 0;
}

int64_t BodyReader::I64() {
    const char* at = nullptr;
    return Take(8, &at) ? static_cast<int64_t>(GetLittleEndian<uint64_t>(at)) : 0;
}

double BodyReader::F64() {
    const char* at = nullptr;
    if (!Take(8, &at)) return 0;
    const uint64_t bits = GetLittleEndian<uint64_t>(at);
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string BodyReader::Str() {
    if (!ok_) return {};
    // The text runs to the next 0 and the position moves past that 0; with no 0 left, the reader
    // fails.
    const size_t end = bytes_.find('\0', pos_);
    if (end == std::string_view::npos) {
        ok_ = false;
        return {};
    }
    std::string text(bytes_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return text;
}

std::string BodyReader::Bin() {
    // A failed length read leaves the reader failed, so the Take below refuses and the result is
    // empty.
    const uint32_t n = U32();
    const char* at = nullptr;
    return Take(n, &at) ? std::string(at, n) : std::string();
}

std::vector<std::string> BodyReader::StrList() {
    std::vector<std::string> texts;
    // The count comes from the peer: every text takes at least one byte, so a count larger than
    // what is left fails before anything grows.
    const uint32_t n = U32();
    if (!ok_ || n > bytes_.size() - pos_) {
        ok_ = false;
        return texts;
    }
    for (uint32_t i = 0; i < n && ok_; ++i)
        texts.push_back(Str());
    return texts;
}

std::string BodyReader::Rest() {
    if (!ok_) return {};
    std::string rest(bytes_.substr(pos_));
    pos_ = bytes_.size();
    return rest;
}

} // namespace testserver
