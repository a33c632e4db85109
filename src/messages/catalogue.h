#pragma once

// Every catalogue class as a named class: its code, its starting flags, its members (public,
// zero or empty at construction) and its two bodies. The table is catalogue.def.

#include "messages/catalogue_tokens.h"
#include "messages/field_ops.h"
#include "messages/message.h"

#include <cstdint>

// Scalars start at zero: an answer that the controller leaves unset must not carry whatever the
// heap held.
#define NO_FIELDS
#define IN(kind, member) ::messages::FieldType<::messages::FieldKind::kind> member{};
#define OUT(kind, member) ::messages::FieldType<::messages::FieldKind::kind> member{};
#define MESSAGE_CLASS(name, code, role, flag, fatal, fields)                                       \
    class name final : public CATALOGUE_BASE_##role {                                              \
    public:                                                                                        \
        static constexpr uint16_t CODE = code;                                                     \
        explicit name(uint16_t channel);                                                           \
        void ReadBody(TConnectionReader* reader) override;                                         \
        void WriteBody(TConnectionReader* reader) override;                                        \
        fields                                                                                     \
    };
#include "messages/catalogue.def"
#undef MESSAGE_CLASS
#undef OUT
#undef IN
#undef NO_FIELDS
