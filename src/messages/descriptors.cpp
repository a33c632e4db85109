/*
 * Builds a constant table that describes every catalogue class by expanding catalogue.def twice.
 * The first pass makes one field array per class. The second makes one descriptor per class that
 * points at that array. The token macros turn the role, flag and fatal columns into enum and bool
 * values. Other code reads the table only through the two accessors.
 */
#include "messages/descriptors.h"

#include "messages/catalogue_tokens.h"

#include <iterator>

namespace messages {
namespace {

// One field array per class. A trailing empty entry keeps the arrays of bodiless classes legal;
// the descriptor's count leaves it out.
#define NO_FIELDS
// Each field becomes one entry holding its kind, its direction and its member name as a string.
#define IN(kind, member) {FieldKind::kind, FieldDirection::In, #member},
#define OUT(kind, member) {FieldKind::kind, FieldDirection::Out, #member},
#define MESSAGE_CLASS(name, code, role, flag, fatal, fields)                                       \
    constexpr FieldDescriptor name##_fields[] = {fields{}};
#include "messages/catalogue.def"
#undef MESSAGE_CLASS

// The count leaves out the trailing empty entry: a class with two fields has an array of three and
// a count of 2.
#define MESSAGE_CLASS(name, code, role, flag, fatal, fields)                                       \
    {#name,                                                                                        \
     code,                                                                                         \
     CATALOGUE_ROLE_##role,                                                                        \
     CATALOGUE_WAITS_##flag,                                                                       \
     CATALOGUE_ANSWERS_##flag,                                                                     \
     CATALOGUE_FATAL_##fatal,                                                                      \
     name##_fields,                                                                                \
     std::size(name##_fields) - 1},
constexpr MessageDescriptor kDescriptors[] = {
#include "messages/catalogue.def"
};
#undef MESSAGE_CLASS
#undef OUT
#undef IN
#undef NO_FIELDS

} // namespace

const MessageDescriptor* MessageDescriptors() {
    return kDescriptors;
}

// The number of classes in catalogue.def, one descriptor each.
std::size_t MessageDescriptorCount() {
    return std::size(kDescriptors);
}

} // namespace messages
