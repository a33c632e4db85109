#pragma once

#include "messages/field_kind.h"

#include <cstddef>
#include <cstdint>

namespace messages {

struct FieldDescriptor {
    FieldKind kind;
    FieldDirection direction;
    const char* member;
};

// One catalogue class as the table gives it, for code that walks the whole catalogue.
struct MessageDescriptor {
    const char* name;
    uint16_t code;
    MessageRole role;
    bool waits;                    // a request's starting wait bit; false for every command
    bool hasAnswer;                // a command's has-answer bit; false for every request
    bool fatal;                    // false: a short body reads as 0 or empty instead of throwing
    const FieldDescriptor* fields; // declaration order: the Out fields, then the In fields
    std::size_t fieldCount;
};

// Every class, in the table's order (ASCII order of the name).
const MessageDescriptor* MessageDescriptors();
std::size_t MessageDescriptorCount();

} // namespace messages
