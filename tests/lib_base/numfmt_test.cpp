/*
 * Tests rounding to 15 significant digits and the helpers built on it, digit extraction, number
 * parsing and picture formatting. FixedDigits returns a digit string with the decimal point
 * position and the sign given apart. ParseNumberText reads a number whose decimal mark is '.' or a
 * given separator. The picture functions fill a mask in which 9 always shows a digit, Z shows a
 * digit or a blank, and marks stand between the digits.
 */
#include "comma_locale.h"
#include "lib_base/numfmt.h"
#include "lib_base/stringz.h"
#include "support/assert_failure.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(RoundingTest, PartTable) {
    // 0.1 + 0.2 is just above 0.3, and cutting it to 15 digits gives exactly 0.3.
    EXPECT_EQ(0.3, RoundTo15(0.1 + 0.2));
    EXPECT_NE(0.3, 0.1 + 0.2);
    EXPECT_EQ(-0.3, RoundTo15(-(0.1 + 0.2)));
    EXPECT_EQ(2.68, RoundTo(2.675, 2)); // the 15-digit step turns 2.67499.. into 2.675 first
    EXPECT_EQ(2.67, TruncTo(2.679, 2));
    // Halves round away from zero in both signs.
    EXPECT_EQ(3.0, RoundTo(2.5, 0));
    EXPECT_EQ(-3.0, RoundTo(-2.5, 0));
    EXPECT_EQ(1.23, RoundTo(1.23, 5));                             // more places than the value has
    // Sixteen integer digits leave no room under the 15-digit limit, so the .5 is dropped rather
    // than rounded up.
    EXPECT_EQ(1234567890123456.0, RoundTo(1234567890123456.5, 2)); // no free places
    EXPECT_EQ(-1234567890123456.0, RoundTo15(-1234567890123456.5));
    EXPECT_EQ(42.0, RoundTo(42.0, 3));
    EXPECT_EQ(0.0, RoundTo(0.0, 3));
    // The result takes the sign of the dividend, and 1.1 mod 0.5 comes out as exactly 0.1 after
    // the 15-digit step.
    EXPECT_EQ(1.5, ModTo15(7.5, 2));
    EXPECT_EQ(-1.5, ModTo15(-7.5, 2));
    EXPECT_EQ(0.1, ModTo15(1.1, 0.5));
}

TEST(FixedDigitsTest, DigitsAndPosition) {
    const struct {
        double x;
        int precision;
        const char* digits;
        int position;
        int negative;
    } cases[] = {
        {0.0123, 4, "123", -1, 0}, {1234.5, -2, "1200", 4, 0}, {-1234.5, 1, "12345", 4, 1},
        {5.0, -3, "5", 1, 0}, // the step below 1 is not taken
        {0.0, 2, "000", 1, 0},     {0.001, 2, "", -2, 0},      {99.5, 0, "100", 3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        char buffer[40];
        // The value 99 shows whether both outputs were written.
        int position = 99, negative = 99;
        ASSERT_EQ(0, FixedDigits(c.x, c.precision, &position, &negative, buffer, sizeof buffer));
        EXPECT_STREQ(c.digits, buffer);
        EXPECT_EQ(c.position, position);
        EXPECT_EQ(c.negative, negative);
    }
    char tiny[4];
    int position = 0, negative = 0;
    // "1250" needs five bytes with its terminator, one more than the buffer holds. A null buffer
    // also gives -1.
    EXPECT_EQ(-1, FixedDigits(12.5, 2, &position, &negative, tiny, sizeof tiny));
    EXPECT_EQ(-1, FixedDigits(1.0, 2, &position, &negative, nullptr, 10));

    EXPECT_STREQ("125", FixedDigitsText(12.5, 1, &position, &negative));
    // 1e300 has 301 integer digits, plus 2 decimals, which makes 303 characters.
    const char* large = FixedDigitsText(1e300, 2, &position, &negative);
    EXPECT_EQ(303u, std::strlen(large));
    EXPECT_EQ(301, position);
}

TEST(FixedDigitsTest, CommaDecimalLocaleChangesNothing) {
    char buffer[40];
    int position = 0, negative = 0;
    int rc = -1;
    {
        testsupport::CommaLocale comma;
        ASSERT_TRUE(comma.Active());
        rc = FixedDigits(0.0123, 4, &position, &negative, buffer, sizeof buffer);
    }
    // The result is checked after the comma locale has been restored.
    EXPECT_EQ(0, rc);
    EXPECT_STREQ("123", buffer);
    EXPECT_EQ(-1, position);
}

TEST(ParseNumberTextTest, PartTable) {
    const struct {
        const char* text;
        char separator;
        bool ok;
        double value;
        int digits;
        int decimals;
    } cases[] = {
        {"1,5", ',', true, 1.5, 2, 1},
        {"1.5", ',', true, 1.5, 2, 1},
        {"1,5", '.', true, 1.5, 2, 1},
        {"1.234,5", ',', false, 0, 0, 0},
        {"1,2,3", ',', false, 0, 0, 0},
        {"-2,50", ',', true, -2.5, 2, 2},
        {"2,50", ',', true, 2.5, 3, 2},
        {"+7", ',', true, 7, 1, 0},
        {"0,25", ',', true, 0.25, 2, 2},
        {",5", ',', true, 0.5, 0, 0},
        {"12a", ',', false, 0, 0, 0},
        {"x12", ',', false, 0, 0, 0},
        {"", ',', false, 0, 0, 0},
        {"123456789012345678901", ',', false, 0, 0, 0}, // 21 digits on one side
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // These starting values show which outputs a call writes.
        double value = -99;
        int counts[2] = {-1, -1};
        EXPECT_EQ(c.ok, ParseNumberText(c.text, &value, 0, counts, c.separator));
        if (c.ok) {
            EXPECT_DOUBLE_EQ(c.value, value);
            EXPECT_EQ(c.digits, counts[0]);
            EXPECT_EQ(c.decimals, counts[1]);
        }
    }
    double value = 0;
    // With 5 as the third argument, text after the number is accepted, and counts may be null.
    EXPECT_TRUE(ParseNumberText("12,75xyz", &value, 5, nullptr, ','));
    EXPECT_DOUBLE_EQ(12.75, value);
}

TEST(PictureTest, NumbersThroughPictures) {
    const struct {
        const char* picture;
        double value;
        char separator;
        const char* expected;
    } cases[] = {
        {"99,99", 1.5, ',', "01,50"},
        {"999", -5, ',', "005"}, // no blank position left for the sign
        {"Z99", -5, ',', "-05"},
        {"9", -5, ',', "*"},
        {"ZZZ", 5, ',', "  5"},
        {"ZZ9.99", 3.14159, '.', "  3.14"},
        {"ZZ9.99", 1234, '.', "******"},
        {"Z.ZZ9,99", 1234.5, ',', "1.234,50"},
        {"Z.ZZ9,99", 12.5, ',', "   12,50"}, // the '.' left of the first nine becomes a blank
        {"Z.ZZ9,99", -12.5, ',', "  -12,50"},
        // A negative value that rounds to zero: its "-0" becomes "0", one character shorter.
        {"ZZ9,99", -0.001, ',', " 0,00"},
        {"9,99", 0.05, ',', "0,05"},
        {",99", 1.0, ',', " 01"},                   // a mark at index 0 is no mark
        {"9,9999999999", 1.5, ',', "1,5000000000"}, // fcvt gives 8 decimals at most
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        tString out;
        // The separator is taken as the decimal mark, and the other mark groups digits.
        PictureNumberWith(c.picture, &c.value, c.separator, out);
        EXPECT_EQ(out, c.expected);
    }
    tString out;
    const double v = 1.5;
    PictureNumber("99,99", &v, out);
    EXPECT_EQ(out, "01,50");
    // A null picture raises a failure.
    EXPECT_TRUE(testsupport::CatchFailure([&] { PictureNumber(nullptr, &v, out); }).thrown);
}

TEST(PictureTest, DigitTextsAndIntegers) {
    tString out;
    // The text is a digit string placed as an integer; too many digits give stars.
    PictureText("Z.ZZ9", "1234", out);
    EXPECT_EQ(out, "1.234");
    PictureText("Z.ZZ9", "12", out);
    EXPECT_EQ(out, "   12");
    PictureText("9999", "12", out);
    EXPECT_EQ(out, "0012");
    PictureText("99", "123", out);
    EXPECT_EQ(out, "**");
    PictureText("ZZ9,99", "12", out); // decimal positions show zeros
    EXPECT_EQ(out, " 12,00");
    const unsigned value = 42;
    // The "(" left of the first nine shows as a blank, and the ")" is kept.
    PictureInt("(999)", &value, out); // what stands left of the first nine becomes a blank
    EXPECT_EQ(out, " 042)");
    EXPECT_TRUE(testsupport::CatchFailure([&] { PictureText(nullptr, "1", out); }).thrown);
}

} // namespace
