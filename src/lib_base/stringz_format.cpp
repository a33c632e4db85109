// tString: formatting, numbers and concatenation.
#include "lib_base/autochar.h"
#include "lib_base/errors.h"
#include "lib_base/stringz.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

tString& tString::sprintf(const char* format, ...) {
    constexpr int kScratch = 10240;
    AutoChar buffer(kScratch, "lib_base/stringz", 664);
    va_list args;
    va_start(args, format);
    // Bounded: a longer result is measured, never written past the scratch buffer.
    const int n = std::vsnprintf(buffer.GetBuffer(), kScratch, format, args);
    va_end(args);
    // The scratch holds 10240 bytes, and the check also rejects a result of 10239 characters, so
    // at most 10238 fit; n < 0 is a formatting error.
    if (n < 0 || n >= kScratch - 1)
        AssertThrowTr("lib_base/stringz", 682, "Insufficient Buffer on tString::sprintf()");
    // The arguments may be this string's own characters: the result is complete before the
    // old content goes.
    return AssignChars(buffer.GetBuffer());
}

tString& tString::SetInt(int value) {
    // 16 bytes hold any 32-bit int, "-2147483648" being 11 characters plus a NUL.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return AssignChars(text);
}

tString& tString::SetDouble(double value) {
    char text[64];
    ::gcvt(value, 6, text);
    return AssignChars(text);
}

int tString::ToInt() const {
    // atoi reports no error: text that is not a number gives 0, and the digits stop at the first
    // other character.
    return std::atoi(c_str());
}

double tString::ToDouble() const {
    return std::atof(c_str());
}

tString tString::operator+(const char* text) const {
    // The copy takes the append, so *this stays unchanged.
    tString result(*this);
    result.AppendChars(text);
    return result;
}

tString IntToStr(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return tString(text);
}

tString UIntToStr(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    return tString(text);
}

tString Int64ToStr(long long value) {
    // 24 bytes hold the sign and 19 digits of any 64-bit value plus the NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    return tString(text);
}

tString UInt64ToStr(unsigned long long value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llu", value);
    return tString(text);
}

tString StrConcat(const char* text, const tString& string) {
    tString result(text);
    result += string;
    return result;
}
