// Rounding at 15 significant digits, the digits of fixed-point renderings, reading numbers with
// either decimal separator, and picture masks built of '9', 'Z' and separators.
//
// Decimal texts are produced and read the same whatever the C library's locale says.
#pragma once

#include <cstddef>

class tString;

double RoundTo15(double x);
double RoundTo(double x, int n);
double TruncTo(double x, int n);
double ModTo15(double a, double b);

// The significant digits of x written with "%.*f" and precision, without the point: position
// is the count of digits before the decimal point (negative when the first significant digit
// lies further right), negative the sign. A negative precision rounds to tens, hundreds ...
// Returns 0, or -1 when the buffer is null or too small.
int FixedDigits(double x, int precision, int* position, int* negative, char* buffer,
                std::size_t size);
// The same into a process-wide buffer (one thread at a time).
const char* FixedDigitsText(double x, int precision, int* position, int* negative);

// Reads text (length 0: all of it) as a number with ',' or '.' as its one decimal separator.
// counts, when given, receives (significant digits, decimals).
bool ParseNumberText(const char* text, double* out, int length, int* counts, char decimalSeparator);

// The digits of x with the given decimals as the C library's fcvt gives them.
void PictureDigits(double x, int decimals, int* decimalPoint, int* negative, char* buffer,
                   int size);

// Formats through a picture: '9' a digit shown even when leading, 'Z' a digit blank when
// leading, the separator marks the decimals, other characters are copied. '*' fill when the
// number does not fit.
void PictureNumber(const char* picture, const double* value, tString& out);
void PictureNumberWith(const char* picture, const double* value, char decimalSeparator,
                       tString& out);
void PictureText(const char* picture, const char* digits, tString& out);
void PictureInt(const char* picture, const unsigned* value, tString& out);
