#pragma once

#include <cstdint>

namespace messages {

// The 24 kinds a message field can have. Each is carried by one read and one write operation of
// the connection reader.
enum class FieldKind : uint8_t {
    Int32,
    String,
    Boolean,
    HandleC,
    StringList,
    Color,
    BinData,
    Coords,
    VariantList,
    Char,
    Datetime,
    Double,
    HandleF,
    Stream,
    Uint32,
    TValue,
    HandleT,
    Variant,
    HandleW,
    Int64,
    KeyCode,
    BinaryList,
    Word,
    FileTime,
};

constexpr int kFieldKindCount = 24;

// In: ReadBody reads the field; Out: WriteBody writes it.
enum class FieldDirection : uint8_t { In, Out };

// Request: we send it and may read an answer; Command: the server sends it and we may answer.
enum class MessageRole : uint8_t { Request, Command };

} // namespace messages
