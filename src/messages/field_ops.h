#pragma once

// Each field kind's member type and the reader operations that carry it. Every body field goes
// through here: one call per field, at the current position (-1).

#include "lib_base/memstream.h"
#include "lib_base/stringz.h"
#include "lib_base/strlist.h"
#include "lib_base/tbinarybuffer.h"
#include "lib_base/variant.h"
#include "messages/field_kind.h"
#include "remote/tconnectionreader.h"
#include "remote/tvalue.h"

#include <cstdint>

namespace messages {

template <FieldKind K>
struct FieldOps;

template <FieldKind K>
using FieldType = typename FieldOps<K>::Type;

// Scalars are written by value.
#define MESSAGES_SCALAR_FIELD(kind, type)                                                          \
    template <>                                                                                    \
    struct FieldOps<FieldKind::kind> {                                                             \
        using Type = type;                                                                         \
        static void Read(TConnectionReader* r, Type& m, bool fatal) {                              \
            r->Read##kind(&m, -1, fatal);                                                          \
        }                                                                                          \
        static void Write(TConnectionReader* r, Type& m) { r->Write##kind(m, -1); }                \
    };
MESSAGES_SCALAR_FIELD(Int32, int32_t)
MESSAGES_SCALAR_FIELD(Boolean, bool)
MESSAGES_SCALAR_FIELD(HandleC, uint16_t)
MESSAGES_SCALAR_FIELD(Color, uint32_t)
MESSAGES_SCALAR_FIELD(Coords, int16_t)
MESSAGES_SCALAR_FIELD(Char, char)
MESSAGES_SCALAR_FIELD(Datetime, double)
MESSAGES_SCALAR_FIELD(Double, double)
MESSAGES_SCALAR_FIELD(HandleF, uint32_t)
MESSAGES_SCALAR_FIELD(Uint32, uint32_t)
MESSAGES_SCALAR_FIELD(HandleT, uint32_t)
MESSAGES_SCALAR_FIELD(HandleW, uint32_t)
MESSAGES_SCALAR_FIELD(Int64, int64_t)
MESSAGES_SCALAR_FIELD(KeyCode, uint16_t)
MESSAGES_SCALAR_FIELD(Word, uint16_t)
MESSAGES_SCALAR_FIELD(FileTime, uint64_t)
#undef MESSAGES_SCALAR_FIELD

// Objects are written by pointer, except the text and the typed value, which go by reference.
#define MESSAGES_OBJECT_FIELD(kind, type, writeArg)                                                \
    template <>                                                                                    \
    struct FieldOps<FieldKind::kind> {                                                             \
        using Type = type;                                                                         \
        static void Read(TConnectionReader* r, Type& m, bool fatal) {                              \
            r->Read##kind(&m, -1, fatal);                                                          \
        }                                                                                          \
        static void Write(TConnectionReader* r, Type& m) { r->Write##kind(writeArg, -1); }         \
    };
MESSAGES_OBJECT_FIELD(String, tString, m)
MESSAGES_OBJECT_FIELD(TValue, TValue, m)
MESSAGES_OBJECT_FIELD(BinData, tBinaryData, &m)
MESSAGES_OBJECT_FIELD(BinaryList, tBinaryList, &m)
MESSAGES_OBJECT_FIELD(Variant, tVariant, &m)
MESSAGES_OBJECT_FIELD(VariantList, tVariantList, &m)
MESSAGES_OBJECT_FIELD(Stream, TMemoryStream, &m)
#undef MESSAGES_OBJECT_FIELD

// The string list takes no position, and its read is always fatal: a soft body passes its flag
// to every other read, never to this one.
template <>
struct FieldOps<FieldKind::StringList> {
    using Type = tStringList;
    static void Read(TConnectionReader* r, Type& m, bool /*fatal*/) { r->ReadStringList(&m, true); }
    static void Write(TConnectionReader* r, Type& m) { r->WriteStringList(&m); }
};

} // namespace messages
