/*
 * Numeric helpers on doubles: rounding and truncation measured at 15 significant digits, the digit
 * string of a fixed-point rendering, a right-to-left number reader, and picture-mask formatting.
 * FreeDecimals and RoundHalfUp underlie RoundTo15, RoundTo, TruncTo and ModTo15. PictureNumberWith
 * takes its digits from PictureDigits (fcvt_r) and lays them out with Scan and Leading, while
 * PictureText and PictureInt share FillDigits, which treats its digits as a whole number.
 * FixedDigitsText returns static buffers, so each call overwrites the previous result.
 */
#include "lib_base/numfmt.h"

#include "lib_base/errors.h"
#include "lib_base/stringz.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr double kPow10[20] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                               1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

double Pow10(int e) {
    // The exponent is clamped to 0..19: Pow10(-3) gives 1 and Pow10(25) gives 1e19.
    return kPow10[e < 0 ? 0 : (e > 19 ? 19 : e)];
}

// Free decimal places at 15 significant digits: 15 minus the digits of the integral part.
int FreeDecimals(double ax) {
    const double m = std::trunc(ax);
    int digits = 0;
    // Example: ax = 123.45 has 3 integral digits, so 12 decimals are free; below 1 all 15 are
    // free; 1e15 and above leave none.
    if (m >= 1e15)
        digits = 16;
    else
        while (digits < 15 && m >= kPow10[digits])
            ++digits;
    return 15 - digits > 0 ? 15 - digits : 0;
}

bool Whole(double ax) {
    return std::trunc(ax) == ax;
}

// The integral part plus one when the fraction is one half or more.
double RoundHalfUp(double v) {
    const double i = std::trunc(v);
    // Callers pass magnitudes and restore the sign afterwards, so halves round away from zero.
    return v - i >= 0.5 ? i + 1 : i;
}

double Scale(double x, int n, bool truncate) {
    const double ax = std::fabs(x);
    // Zero and whole values come back unchanged, with their sign.
    if (x == 0 || Whole(ax)) return x;
    const int k = FreeDecimals(ax);
    // With 15 or more integral digits there is no room for a fraction, so it is dropped.
    if (k == 0) return std::copysign(std::trunc(ax), x);
    // First rounds to 15 significant digits to remove binary noise. Example: RoundTo(2.345, 2): k
    // = 14, i = 234500000000000, w = 234.5, which rounds to 235, giving 2.35 even though 2.345 is
    // stored slightly below that value.
    double i = RoundHalfUp(ax * Pow10(k));
    if (n < k) {
        const double w = i / Pow10(k - n);
        i = truncate ? std::trunc(w) : RoundHalfUp(w);
        // With n == 0 the whole-number result is final.
        if (n != 0) i = i / Pow10(n);
    } else {
        // Asking for more decimals than 15 digits allow gives the plain 15-digit rounding.
        i = i / Pow10(k);
    }
    return std::copysign(i, x);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

double RoundTo15(double x) {
    const double ax = std::fabs(x);
    if (x == 0 || Whole(ax)) return x;
    const int k = FreeDecimals(ax);
    if (k == 0) return std::copysign(std::trunc(ax), x);
    const double v = ax * Pow10(k);
    // Already exact at k decimals: x is returned without a division that could add noise.
    if (Whole(v)) return x;
    return std::copysign(RoundHalfUp(v) / Pow10(k), x);
}

double RoundTo(double x, int n) {
    return Scale(x, n, false);
}

double TruncTo(double x, int n) {
    return Scale(x, n, true);
}

double ModTo15(double a, double b) {
    // The quotient is truncated toward zero, so the result takes the sign of a: 7.5 mod 2 gives
    // 1.5 and -7.5 mod 2 gives -1.5. The final rounding removes noise left by the subtraction.
    return RoundTo15(a - TruncTo(a / b, 0) * b);
}

int FixedDigits(double x, int precision, int* position, int* negative, char* buffer,
                std::size_t size) {
    if (buffer == nullptr) return -1;
    int shifted = 0;
    int sign = 0;
    // NaN and infinities skip the sign and shifting; their printed text starts with no digit, so
    // the function returns 0 with position 0.
    if (std::isfinite(x)) {
        sign = x < 0 ? 1 : 0;
        x = std::fabs(x);
        // A negative precision divides by ten per step. Example: 12345 with precision -2 becomes
        // 123.45 with two shifts, prints "123", and gets "00" appended, giving "12300" with
        // position 5.
        while (precision < 0) {
            // A value already below 10 is not shifted further; precision becomes 0 and its digits
            // are printed as they are.
            if (x / 10 < 1) {
                precision = 0;
                break;
            }
            x /= 10;
            ++shifted;
            ++precision;
        }
    }
    if (negative != nullptr) *negative = sign;
    // At most 17 decimals are printed.
    const int n = std::snprintf(buffer, size, "%.*f", precision > 17 ? 17 : precision, x);
    // snprintf reports the length it needed, so a cut-off write shows as n >= size and returns -1;
    // FixedDigitsText relies on this to retry with its larger buffer.
    if (n < 0 || static_cast<std::size_t>(n) >= size) return -1;
    int digits = 0;
    while (IsDigit(buffer[digits]))
        ++digits;
    int pos = digits;
    if (position != nullptr) *position = pos;
    if (digits == 0) return 0;
    if (buffer[digits] != '\0') {
        // Whatever follows the digits is the decimal point, in any locale.
        char* fraction = buffer + digits + 1;
        char* write = buffer + digits;
        // Example: 0.0042 at precision 4 prints "0.0042"; the two zeros after the point give
        // position -2 and the buffer becomes "42".
        if (digits == 1 && buffer[0] == '0' && x != 0) {
            int zeros = 0;
            while (fraction[zeros] == '0')
                ++zeros;
            pos = -zeros;
            fraction += zeros;
            write = buffer; // nothing stays before the fraction's digits
        }
        // The regions overlap, so memmove is used; the fraction and its terminator move over the
        // point, turning "12.34" into "1234".
        std::memmove(write, fraction, std::strlen(fraction) + 1);
    }
    if (shifted != 0) {
        pos += shifted;
        std::size_t length = std::strlen(buffer);
        // Zeros are appended only while room remains in the buffer.
        for (int i = 0; i < shifted && length + 1 < size; ++i)
            buffer[length++] = '0';
        buffer[length] = '\0';
    }
    if (position != nullptr) *position = pos;
    return 0;
}

const char* FixedDigitsText(double x, int precision, int* position, int* negative) {
    static char small[20];
    static char* large = nullptr;
    // The 20-byte buffer serves short results; a longer one fails there and goes to the heap
    // buffer, which is allocated on first need and kept for later calls.
    if (FixedDigits(x, precision, position, negative, small, sizeof small) == 0) return small;
    if (large == nullptr) large = new char[328];
    FixedDigits(x, precision, position, negative, large, 328);
    return large;
}

bool ParseNumberText(const char* text, double* out, int length, int* counts,
                     char decimalSeparator) {
    if (counts != nullptr) counts[0] = counts[1] = 0;
    if (text == nullptr) return false;
    if (length == 0) length = static_cast<int>(std::strlen(text));
    if (length <= 0) return false;
    double sum = 0;
    int place = 0;
    int digits = 0;
    int decimals = 0;
    bool separatorAllowed = true;
    auto isSeparator = [&](char c) { return c == decimalSeparator || c == ',' || c == '.'; };
    // Reads right to left: each digit adds digit times 10^place, and a separator divides the sum
    // so that it becomes the fraction. Example: "12,5" reads 5, then ',' makes 0.5, then 2.5, then
    // 12.5; counts become (3, 1).
    for (int i = length - 1; i >= 0; --i) {
        const char c = text[i];
        if (IsDigit(c)) {
            // kPow10 has 20 entries, so a group of more than 20 digits fails.
            if (place >= 20) return false;
            sum += (c - '0') * kPow10[place];
            ++place;
            ++digits;
        } else if (i > 0) {
            if (!isSeparator(c) || !separatorAllowed) return false;
            sum /= Pow10(place);
            decimals = digits;
            digits = 0;
            place = 0;
            separatorAllowed = false;
        } else if (c == '-') {
            sum = -sum;
        } else if (c == '+') {
        } else if (isSeparator(c) && separatorAllowed) {
            // A leading separator, as in ".5", makes all the digits read so far the fraction, and
            // reading ends.
            sum /= Pow10(place);
            break;
        } else {
            return false;
        }
    }
    if (out != nullptr) *out = sum;
    if (counts != nullptr) {
        // Integral digits count only when the value is at least 1: "0,25" gives (2, 2).
        counts[0] = decimals + (sum >= 1 ? digits : 0);
        counts[1] = decimals;
    }
    return true;
}

void PictureDigits(double x, int decimals, int* decimalPoint, int* negative, char* buffer,
                   int size) {
    if (buffer == nullptr || size <= 0) return;
    std::memset(buffer, 0, static_cast<std::size_t>(size));
    // -0.0 compares equal to 0, and the assignment stores +0.0, so fcvt_r reports no sign.
    if (x == 0) x = 0; // -0.0 counts as 0
    char digits[400];
    int point = 0;
    int sign = 0;
    // fcvt_r writes the digits with the requested decimals and no point, and gives the point's
    // position and the sign: 3.5 with 2 decimals gives "350" with point 1. On failure the digit
    // text is empty.
    if (fcvt_r(x, decimals, &point, &sign, digits, sizeof digits) != 0) digits[0] = '\0';
    std::strncpy(buffer, digits, static_cast<std::size_t>(size - 1));
    // The digit text is cut at 30 characters whenever the buffer is larger than that.
    if (size > 30) buffer[30] = '\0';
    if (decimalPoint != nullptr) *decimalPoint = point;
    if (negative != nullptr) *negative = sign;
}

namespace {

struct PictureScan {
    int positions = 0;  // '9' and 'Z'
    int mark = -1;      // index of the decimal mark, or -1
    int decimals = 0;   // '9' and 'Z' after the mark
    int firstNine = -1; // -1: none
};

// The mark is the first separator in the picture; for numbers one at index 0 means none.
PictureScan Scan(const char* picture, char separator, bool markAtStartCounts) {
    PictureScan scan;
    bool markSeen = false;
    for (int i = 0; picture[i] != '\0'; ++i) {
        const char c = picture[i];
        if (c == '9' || c == 'Z') {
            ++scan.positions;
            if (scan.mark >= 0) ++scan.decimals;
            if (c == '9' && scan.firstNine < 0) scan.firstNine = i;
        } else if (!markSeen && c == separator) {
            markSeen = true;
            // Only the first separator is the mark; later ones are copied as literals. For
            // numbers, a separator at index 0 marks nothing, so ".99" has only integral slots.
            if (i > 0 || markAtStartCounts) scan.mark = i;
        }
    }
    return scan;
}

// Left of the first '9' a position is blank; from it on it shows its picture character, a '9'
// as '0'. Without any '9' every leading position is blank.
char Leading(const char* picture, int i, int firstNine) {
    if (firstNine < 0 || i < firstNine) return ' ';
    return picture[i] == '9' ? '0' : picture[i];
}

bool IsSlot(char c) {
    return c == '9' || c == 'Z';
}

void Stars(std::string& text) {
    for (char& c : text)
        c = '*';
}

// Fills the slots of picture[0..from] from the right with the digits, from the last; the
// positions left of them take their leading form.
void FillIntegral(const char* picture, std::string& text, int from, const char* digits, int count,
                  int firstNine) {
    int next = count - 1;
    int i = from;
    for (; i >= 0 && next >= 0; --i)
        text[static_cast<std::size_t>(i)] = IsSlot(picture[i]) ? digits[next--] : picture[i];
    for (; i >= 0; --i)
        text[static_cast<std::size_t>(i)] = Leading(picture, i, firstNine);
}

} // namespace

void PictureNumber(const char* picture, const double* value, tString& out) {
    PictureNumberWith(picture, value, ',', out);
}

void PictureNumberWith(const char* picture, const double* value, char decimalSeparator,
                       tString& out) {
    if (picture == nullptr) AssertThrow("lib_base/numfmt", __LINE__, nullptr, false);
    out.Reserve(40);
    // Only ',' and '.' can mark the decimals; '\0' never matches a picture character.
    const char separator =
        (decimalSeparator == ',' || decimalSeparator == '.') ? decimalSeparator : '\0';
    const PictureScan scan = Scan(picture, separator, false);
    const int length = static_cast<int>(std::strlen(picture));
    std::string text(static_cast<std::size_t>(length), ' ');
    const double x = value != nullptr ? *value : 0.0;
    char digits[32];
    int point = 0;
    int sign = 0;
    // fcvt_r is asked for at most 8 decimals; further decimal slots show '0' through digitAt.
    PictureDigits(x, scan.decimals < 8 ? scan.decimals : 8, &point, &sign, digits, sizeof digits);
    // needed is the number of digits to place. Example: "ZZ9,99" with 3.5 scans 5 slots, mark 3, 2
    // decimals and first '9' at 2; the digits "350" with point 1 give needed 3, and the result is
    // "  3,50".
    const int needed = scan.decimals + point;
    const bool negative = x < 0;
    // A negative value needs at least one slot more than its digits; otherwise the whole field
    // becomes '*'.
    if (scan.positions < needed || (negative && scan.positions == needed)) {
        Stars(text);
    } else {
        // The digit text starts with the first needed digit; where it is shorter (more than 8
        // decimals asked for, or a text cut at 30 digits) the missing decimals are zeros.
        const int available = static_cast<int>(std::strlen(digits));
        int next = needed - 1;
        auto digitAt = [&](int k) { return k < available ? digits[k] : '0'; };
        int i = length - 1;
        for (; i >= 0 && next >= 0; --i)
            text[static_cast<std::size_t>(i)] = IsSlot(picture[i]) ? digitAt(next--) : picture[i];
        bool signPlaced = false;
        for (; i >= 0; --i) {
            char c = Leading(picture, i, scan.firstNine);
            // The sign takes the first blank position left of the digits: -3.5 in "ZZ9,99" gives "
            // -3,50".
            if (c == ' ' && negative && !signPlaced) {
                c = '-';
                signPlaced = true;
            }
            text[static_cast<std::size_t>(i)] = c;
        }
    }
    out.AssignChars(text.c_str());
    out.SyncLength();
    // A negative value that rounds to zero loses its sign.
    if (std::strpbrk(out.c_str(), "123456789") == nullptr) {
        const int at = out.Find("-0");
        if (at >= 0) out.Remove(at, 1);
    }
}

namespace {

void FillDigits(const char* picture, const char* digits, tString& out) {
    if (picture == nullptr) AssertThrow("lib_base/numfmt", __LINE__, nullptr, false);
    if (digits == nullptr) digits = "";
    // For texts and integers, a mark at index 0 still counts, unlike for numbers.
    const PictureScan scan = Scan(picture, ',', true);
    const int length = static_cast<int>(std::strlen(picture));
    const int count = static_cast<int>(std::strlen(digits));
    std::string text(static_cast<std::size_t>(length), ' ');
    // The slots must hold all the digits plus the decimal slots, which show zeros; otherwise the
    // whole field becomes '*'.
    if (scan.positions < count + scan.decimals) {
        Stars(text);
    } else {
        // The digits are whole numbers: decimal positions show zeros.
        int integralEnd = length - 1;
        if (scan.mark >= 0) {
            // From the mark onward, slots show '0' and other characters are copied.
            for (int i = scan.mark; i < length; ++i)
                text[static_cast<std::size_t>(i)] = IsSlot(picture[i]) ? '0' : picture[i];
            integralEnd = scan.mark - 1;
        }
        // Example: PictureInt("ZZZ9,99", 42) fills ",00" at the right, then "42" ending at the
        // '9', with blanks before it: "  42,00".
        FillIntegral(picture, text, integralEnd, digits, count, scan.firstNine);
    }
    out.AssignChars(text.c_str());
}

} // namespace

void PictureText(const char* picture, const char* digits, tString& out) {
    FillDigits(picture, digits, out);
}

void PictureInt(const char* picture, const unsigned* value, tString& out) {
    char digits[16];
    // A null value formats as 0.
    std::snprintf(digits, sizeof digits, "%d", value != nullptr ? static_cast<int>(*value) : 0);
    FillDigits(picture, digits, out);
}
