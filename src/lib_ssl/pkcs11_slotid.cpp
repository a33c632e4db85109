/*
 * Parses the slot identifier strings that name PKCS#11 objects and decodes their hexadecimal ids
 * into bytes. ParseSlotIdString tries the forms in a fixed order (pure hex, a decimal number and
 * ':', then the prefixes id_, label_ and slot_) and hands every id part to HexToBin. HexToBin
 * writes into the caller's buffer up to the capacity passed in through the length. A failed parse
 * writes one line through Fail and returns 0.
 */
#include "lib_ssl/pkcs11_slotid.h"

#include "lib_ssl/pkcs11_output.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The digit set as the token tools spell it (the second 0 is harmless).
constexpr const char* kHexDigits = "01234567890ABCDEFabcdef";

// An empty text counts as all hex, because strspn stops at the terminator at once.
bool AllHex(const char* text) {
    return text[std::strspn(text, kHexDigits)] == '\0';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A decimal number as "%d" reads it (blanks and a sign first), held to the range of an int so
// that an absurdly long one cannot overflow.
bool ReadNumber(const char* text, int& value) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end == text) return false;
    // strtol saturates at the range of long, and the clamp then fits the result into an int; for
    // example, "99999999999" gives INT_MAX.
    value = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
    return true;
}

// Counts digits from the very first character, unlike ReadNumber. Blanks or a sign before the
// number therefore leave zero digits, and the separator test that follows fails.
std::size_t LeadingDigits(const char* text) {
    return std::strspn(text, "0123456789");
}

// Each message ends in '(', so the text is shown in parentheses. Returning 0 lets callers return
// the call directly.
int Fail(const char* what, const char* text) {
    Pkcs11Printf("%s%s%s\n", what, text, ")");
    return 0;
}

bool TooLong(const char* hex, std::size_t capacity) {
    // The bytes needed at two digits each, rounding up: five digits need three bytes. The callers
    // pass only plain digit runs, so this matches what HexToBin stores.
    return (std::strlen(hex) + 1) / 2 > capacity;
}

char* Copy(const char* text) {
    return strdup(text);
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

int HexToBin(const char* text, std::size_t size, unsigned char* buffer, std::size_t* length) {
    // The capacity is read before the null check, so length must point to a valid value even when
    // text is null.
    const std::size_t capacity = *length;
    if (text == nullptr || size == 0) {
        *length = 0;
        return 1;
    }
    std::size_t stored = 0;
    std::size_t i = 0;
    while (i < size) {
        int value = 0;
        // A group ends after two digits or at ':'. A one-digit group is its own byte, so "abc"
        // gives ab 0c and "1:ab" gives 01 ab.
        for (int digits = 0; digits < 2 && i < size && text[i] != ':'; ++digits, ++i) {
            const int v = HexValue(text[i]);
            if (v < 0) {
                *length = 0;
                return 0;
            }
            value = value * 16 + v;
        }
        if (i < size && text[i] == ':') ++i;
        // The capacity is checked before each store. On overflow, as on a bad digit, the length is
        // reset to 0.
        if (stored >= capacity) {
            *length = 0;
            return 0;
        }
        buffer[stored++] = static_cast<unsigned char>(value);
    }
    *length = stored;
    return 1;
}

int HexToBin(const char* text, unsigned char* buffer, std::size_t* length) {
    return HexToBin(text, text != nullptr ? std::strlen(text) : 0, buffer, length);
}

int ParseSlotIdString(const char* text, int* slot, unsigned char* id, std::size_t* idLength,
                      char** label) {
    if (text == nullptr) return 0;
    const std::size_t capacity = *idLength;
    int n = 0;

    // Pure hex is tried first, so "3" means id 03 in slot 0, not slot 3; a slot alone needs "3:".
    // An empty text lands here too, giving slot 0 and no id bytes.
    if (AllHex(text)) {
        if (TooLong(text, capacity))
            return Fail("\n[ERROR][PKCS11] ParseSlotIdString: id string too long 1! (", text);
        *slot = 0;
        return HexToBin(text, id, idLength);
    }

    if (ReadNumber(text, n)) {
        const char* after = text + LeadingDigits(text);
        if (*after != ':')
            return Fail("\n[ERROR][PKCS11] ParseSlotIdString: could not parse string 1! (", text);
        const char* rest = after + 1;
        // Nothing after ':' names the slot only and clears the id length.
        if (*rest == '\0') {
            *slot = n;
            *idLength = 0;
            return 1;
        }
        if (!AllHex(rest))
            return Fail("\n[ERROR][PKCS11] ParseSlotIdString: could not parse string 2! (", text);
        if (TooLong(rest, capacity))
            return Fail("\n[ERROR][PKCS11] ParseSlotIdString: id string too long 2! (", text);
        *slot = n;
        return HexToBin(rest, id, idLength);
    }

    if (StartsWith(text, "id_")) {
        const char* rest = text + 3;
        if (!AllHex(rest))
            return Fail("\n[ERROR][PKCS11] ParseSlotIdString: could not parse string 3! (", text);
        if (TooLong(rest, capacity))
            return Fail("\n[ERROR][PKCS11] ParseSlotIdString: id string too long 3! (", text);
        *slot = 0;
        return HexToBin(rest, id, idLength);
    }

    // The bare label form leaves the slot and the id length untouched.
    if (StartsWith(text, "label_")) {
        *label = Copy(text + 6);
        return *label != nullptr ? 1 : 0;
    }

    if (StartsWith(text, "slot_")) {
        const char* number = text + 5;
        if (!ReadNumber(number, n))
            return Fail("\n[ERROR][PKCS11] ParseSlotIdString: slot number not deciphered! (", text);
        const char* after = number + LeadingDigits(number);
        // Records the slot and an empty id for the label form, since the label branch below sets
        // neither.
        if (StartsWith(after, "-label")) {
            *slot = n;
            *idLength = 0;
        }
        if (*after != '-')
            return Fail("\n[ERROR][PKCS11] ParseSlotIdString: could not parse string 4! (", text);
        const char* form = after + 1;
        if (StartsWith(form, "id_")) {
            const char* rest = form + 3;
            if (!AllHex(rest))
                return Fail("\n[ERROR][PKCS11] ParseSlotIdString: could not parse string 5! (",
                            text);
            if (TooLong(rest, capacity))
                return Fail("\n[ERROR][PKCS11] ParseSlotIdString: id string too long 4! (", text);
            *slot = n;
            return HexToBin(rest, id, idLength);
        }
        if (StartsWith(form, "label_")) {
            *label = Copy(form + 6);
            return *label != nullptr ? 1 : 0;
        }
        return Fail("\n[ERROR][PKCS11] ParseSlotIdString: could not parse string 6! (", text);
    }

    return Fail("\n[ERROR][PKCS11] ParseSlotIdString: format not recognized! (", text);
}

// Names only the two slot_ forms, not the shorter ones the parser also accepts.
void PrintSlotIdFormats() {
    Pkcs11Printf("%s",
                 "\nsupported formats: slot_<slot>-id_<id>, slot_<slot>-label_<label> where :\n");
    Pkcs11Printf("%s\n", "    <slot> is the slot number as normal integer.");
    Pkcs11Printf("%s\n", "    <id> is the id number as hex string.");
    Pkcs11Printf("%s\n", "    <label> is the textual key label string.");
}
