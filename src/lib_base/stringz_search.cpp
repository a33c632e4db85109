// tString: searching and comparing. None of these changes the string.
#include "lib_base/stringz.h"

#include <cstring>

int tString::Find(const char* text, int start) const {
    // An empty string, or a start at or past the length, gives -1 even for an empty text. strstr
    // stops at the first NUL, so bytes after one are never searched.
    if (text == nullptr || start < 0 || start >= Length()) return -1;
    const char* found = std::strstr(c_str() + start, text);
    return found != nullptr ? static_cast<int>(found - c_str()) : -1;
}

int tString::FindChar(char c, int start) const {
    if (start < 0 || start > Length()) return -1;
    // memchr covers the whole length, embedded NULs included; start may equal the length and then
    // finds nothing.
    const void* found = std::memchr(c_str() + start, c, static_cast<std::size_t>(Length() - start));
    return found != nullptr ? static_cast<int>(static_cast<const char*>(found) - c_str()) : -1;
}

int tString::RFindChar(char c) const {
    for (int i = Length() - 1; i >= 0; --i)
        if (c_str()[i] == c) return i;
    return -1;
}

int tString::RFind(const char* text) const {
    if (text == nullptr || *text == '\0') return -1;
    const int n = static_cast<int>(std::strlen(text));
    // The scan starts at the last position where all n bytes fit and compares with memcmp, so it
    // sees past NULs.
    for (int i = Length() - n; i >= 0; --i)
        if (std::memcmp(c_str() + i, text, static_cast<std::size_t>(n)) == 0) return i;
    return -1;
}

bool tString::operator==(const char* text) const {
    // A null text compares as empty.
    return std::strcmp(c_str(), text != nullptr ? text : "") == 0;
}

bool tString::Differs(const char* text) const {
    return !(*this == text);
}

bool tString::IsBlank() const {
    for (int i = 0; i < Length(); ++i)
        if (c_str()[i] != ' ') return false;
    return true;
}

bool operator==(const tString& a, const tString& b) {
    return a.Length() == b.Length() &&
           std::memcmp(a.c_str(), b.c_str(), static_cast<std::size_t>(a.Length())) == 0;
}

bool operator!=(const tString& a, const tString& b) {
    return !(a == b);
}
