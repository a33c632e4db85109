// Message bodies as the server writes and reads them: little-endian integers, texts with a
// terminating 0, binaries with a 32-bit length, string lists as a count and the strings.
// The test server has its own writer and reader so that the adapter's stream code is checked
// against something that shares none of its code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testserver {

class BodyWriter {
public:
    BodyWriter& U8(uint8_t v);
    BodyWriter& Char(char c) { return U8(static_cast<uint8_t>(c)); }
    BodyWriter& Bool(bool b) { return U8(b ? 1 : 0); }
    BodyWriter& U16(uint16_t v);
    BodyWriter& U32(uint32_t v);
    BodyWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    BodyWriter& I64(int64_t v);
    BodyWriter& F64(double v);
    // The bytes of the text and a terminating 0.
    BodyWriter& Str(std::string_view text);
    // A 32-bit length, then the bytes.
    BodyWriter& Bin(std::string_view bytes);
    // A 32-bit count, then each text as Str.
    BodyWriter& StrList(const std::vector<std::string>& texts);
    BodyWriter& Raw(std::string_view bytes);

    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// Reads the same fields from a body. A read that finds too few bytes returns zero or empty and
// leaves Ok() false for good, so a check can read every field and look at Ok() once.
class BodyReader {
public:
    explicit BodyReader(std::string_view bytes) : bytes_(bytes) {}

    uint8_t U8();
    char Char() { return static_cast<char>(U8()); }
    bool Bool() { return U8() != 0; }
    uint16_t U16();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64();
    double F64();
    std::string Str();
    std::string Bin();
    std::vector<std::string> StrList();
    // Everything after the position.
    std::string Rest();

    bool Ok() const { return ok_; }
    bool AtEnd() const { return pos_ == bytes_.size(); }

private:
    bool Take(size_t n, const char** at);

    std::string_view bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace testserver
