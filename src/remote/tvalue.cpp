/*
 * Holds one typed value (text, number, date or logical) as a tagged record, with the type letter
 * choosing which of the union, the text field and the text flag is read. A setter switches the
 * letter and first clears the old contents when the type changes. A reader checks the letter and
 * throws an exception carrying a message and the source name when it differs. GetValueAddress and
 * GetSize together give the raw bytes of the current value.
 */
#include "remote/tvalue.h"

#include <QString>
#include <cstring>

namespace {

constexpr const char* kSource = "remote/tvalue";

enum Line : int {
    kLineNumeric = 73,
    kLineDate = 81,
    kLineBoolean = 89,
    kLineString = 109,
};

} // namespace

TRemoteException::TRemoteException(const char* text, const char* source, int32_t at) : line(at) {
    // Zero-filled first, so a strncpy that is cut at the size minus one still ends in a null.
    std::memset(message, 0, sizeof message);
    if (text != nullptr) std::strncpy(message, text, sizeof message - 1);
    std::memset(file, 0, sizeof file);
    if (at != 0 && source != nullptr) std::strncpy(file, source, sizeof file - 1);
}

// The text starts as 33 blanks, and GetText returns them until a 'C' value is set, since Clear
// leaves the text field alone.
TValue::TValue() : text(33, ' ') {
    std::memset(value.bytes, 0, sizeof value.bytes);
}

TValue::~TValue() {
    Clear();
}

TValue::TValue(const TValue& other)
    : maxLength(other.maxLength), value(other.value), hasText(other.hasText), type(other.type),
      text(other.text) {}

TValue& TValue::operator=(const TValue& other) {
    maxLength = other.maxLength;
    value = other.value;
    hasText = other.hasText;
    type = other.type;
    text = other.text;
    return *this;
}

void TValue::Clear() {
    std::memset(value.bytes, 0, sizeof value.bytes);
    hasText = false;
    type = 'U';
}

void TValue::SetText(const char* characters, int n) {
    // maxLength is -1 unless copied from another value, so nothing is cut by default; with a
    // maxLength of 4, "hello" gives n 4 and the text "hell".
    if (maxLength > 0 && n > maxLength) n = maxLength;
    if (type != 'C' || n == 0) Clear();
    type = 'C';
    if (n > 0) {
        text.AssignChars(characters);
        if (text.Length() > n) text.Resize(n);
        hasText = true;
    } else {
        hasText = false;
    }
}

void TValue::SetString(const char* characters) {
    SetText(characters, characters ? static_cast<int>(std::strlen(characters)) : 0);
}

void TValue::SetString(const QString& string) {
    int n = string.length();
    if (maxLength > 0 && n > maxLength) n = maxLength;
    if (type != 'C' || n == 0) Clear();
    type = 'C';
    if (n > 0) {
        // n only decides whether a text is kept, and it counts UTF-16 units. The stored text is
        // the whole local 8-bit conversion, whatever its byte length.
        const QByteArray bytes = string.toLocal8Bit();
        text = tString(bytes.constData(), bytes.size());
        hasText = true;
    } else {
        hasText = false;
    }
}

void TValue::SetNumeric(double number) {
    if (type != 'N') Clear();
    value.number = number;
    type = 'N';
}

void TValue::SetDate(double date) {
    if (type != 'D') Clear();
    value.number = date;
    type = 'D';
}

void TValue::SetBoolean(bool logical) {
    if (type != 'L') Clear();
    value.logical = logical ? 1 : 0;
    type = 'L';
}

void TValue::Assign(const TValue& source) {
    switch (source.type) {
    case 'C':
        SetString(source.asString());
        break;
    case 'D': {
        const double date = source.asDate();
        // So a copied zero date afterwards fails IsValidDate.
        SetDate(date == 0.0 ? -1.0 : date);
        break;
    }
    case 'L':
        SetBoolean(source.asBoolean());
        break;
    case 'N':
        SetNumeric(source.asNumeric());
        break;
    default:
        break;
    }
}

const char* TValue::asString() const {
    if (type != 'C')
        throw TRemoteException("ERR0024: Invalid TValue::asString()", kSource, kLineString);
    return hasText ? text.c_str() : nullptr;
}

double TValue::asNumeric() const {
    if (type != 'N')
        throw TRemoteException("ERR0021: Invalid TValue::asNumeric()", kSource, kLineNumeric);
    return value.number;
}

double TValue::asDate() const {
    if (type != 'D')
        throw TRemoteException("ERR0022: Invalid TValue::asDate()", kSource, kLineDate);
    return value.number;
}

bool TValue::asBoolean() const {
    if (type != 'L')
        throw TRemoteException("ERR0023: Invalid TValue::asBoolean()", kSource, kLineBoolean);
    return value.logical != 0;
}

const void* TValue::GetValueAddress() const {
    switch (type) {
    case 'C':
        return asString();
    case 'D':
    case 'L':
    case 'N':
        // The whole eight-byte union for each of these types; for 'L' only the first byte is set,
        // matching GetSize's 1.
        return value.bytes;
    default:
        return nullptr;
    }
}

int32_t TValue::GetSize() const {
    switch (type) {
    case 'C':
        return hasText ? text.Length() : 0;
    case 'D':
    case 'N':
        return 8;
    case 'L':
        return 1;
    default:
        return 0;
    }
}

bool TValue::IsValidDate() const {
    return !(type == 'D' && value.number < 0);
}
