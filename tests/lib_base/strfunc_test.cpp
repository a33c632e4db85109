/*
 * Tests the C-string helpers: trimming line ends and blanks, picking, counting and joining tokens,
 * adding a path separator, stripping accents, and ExcodeUtf8, which converts code page 1252 text
 * to UTF-8. In-place trimmers run through Apply on a writable copy of a literal. ExcodeUtf8 is
 * checked byte by byte against glibc's iconv as the reference for which bytes convert and to what.
 * Its warnings are caught by CaptureConsole, which separates the console sink from standard
 * output.
 */
#include "console_capture.h"
#include "lib_base/strfunc.h"
#include "support/assert_failure.h"

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <iconv.h>

namespace {

// Copies the literal into a 64-byte stack buffer so the function can edit it in place, which
// limits inputs to 63 characters.
std::string Apply(void (*f)(char*), const char* input) {
    char buffer[64];
    std::strcpy(buffer, input);
    f(buffer);
    return buffer;
}

TEST(StrFuncTest, TrimsLineEndsAndBlanks) {
    EXPECT_EQ("ab", Apply(StrTrimCRLF, "ab\r\n"));
    EXPECT_EQ("a", Apply(StrTrimCRLF, "a\nb")); // an LF before the last character cuts it too
    EXPECT_EQ("ab", Apply(StrTrimCRLF, "ab\n"));
    EXPECT_EQ("a\n", Apply(StrTrimCRLF, "a\n\nb")); // only the last two positions count
    EXPECT_EQ("", Apply(StrTrimCRLF, "\n"));
    // A null pointer is accepted and the call simply returns.
    StrTrimCRLF(nullptr);

    EXPECT_TRUE(StrEndsWithCRLF("x\r"));
    EXPECT_TRUE(StrEndsWithCRLF("x\n"));
    EXPECT_FALSE(StrEndsWithCRLF("x\ny"));
    EXPECT_FALSE(StrEndsWithCRLF(""));
    EXPECT_FALSE(StrEndsWithCRLF(nullptr));

    EXPECT_EQ("a b", Apply(StrTrimBlanks, "   a b  "));
    EXPECT_EQ("\ta\t", Apply(StrTrimBlanks, " \ta\t "));
    EXPECT_EQ("", Apply(StrTrimBlanks, "    "));
    StrTrimBlanks(nullptr);
}

TEST(StrFuncTest, TokensByIndexCountAndFit) {
    char out[8] = "junk";
    // Runs of separators count as one, so the tokens are "x" (index 0) and "y" (index 1). Index 2
    // does not exist, which gives 1 and an emptied out.
    EXPECT_EQ(0, StrGetToken(";;x;;y;", ";", 1, out, sizeof out));
    EXPECT_STREQ("y", out);
    EXPECT_EQ(1, StrGetToken(";;x;;y;", ";", 2, out, sizeof out));
    EXPECT_STREQ("", out);
    EXPECT_EQ(1, StrGetToken("a b", " ", -1, out, sizeof out));
    EXPECT_EQ(0, StrGetToken("1234567 x", " ", 0, out, 8)); // out_size - 1 characters fit
    EXPECT_STREQ("1234567", out);
    EXPECT_EQ(1, StrGetToken("12345678 x", " ", 0, out, 8)); // out_size characters do not
    EXPECT_STREQ("", out);
    EXPECT_EQ(1, StrGetToken(nullptr, " ", 0, out, 8));
    EXPECT_EQ(1, StrGetToken("a", nullptr, 0, out, 8));
    // Every character of the separator string splits, so "a,b;c" has token 2 = "c".
    EXPECT_EQ(0, StrGetToken("a,b;c", ",;", 2, out, 8));
    EXPECT_STREQ("c", out);

    int value = -1;
    // On success the number is stored. On failure value keeps its old 8588, as the check after
    // "port" shows.
    EXPECT_EQ(0, StrGetTokenInt("port 8588", " ", 1, &value));
    EXPECT_EQ(8588, value);
    EXPECT_EQ(1, StrGetTokenInt("port", " ", 1, &value));
    EXPECT_EQ(8588, value);
    const std::string long60 = "x " + std::string(60, '7');
    EXPECT_EQ(1, StrGetTokenInt(long60.c_str(), " ", 1, &value));
    // Fifty-nine characters are accepted and sixty refused, so the token's length decides here;
    // the stored value of the accepted one is not checked.
    EXPECT_EQ(0, StrGetTokenInt(("x " + std::string(59, '1')).c_str(), " ", 1, &value));

    // Empty tokens are not counted: ",a,,b," holds only "a" and "b".
    EXPECT_EQ(2, StrCountTokens(",a,,b,", ","));
    EXPECT_EQ(0, StrCountTokens("", ","));
    EXPECT_EQ(0, StrCountTokens(",,,", ","));
    EXPECT_EQ(3, StrCountTokens("a b c", " "));
}

TEST(StrFuncTest, JoinTokensBoundsTheTotal) {
    char out[32];
    EXPECT_EQ(0, StrJoinTokens("cmd a b", " ", 1, out, sizeof out));
    EXPECT_STREQ("a b", out);
    EXPECT_EQ(1, StrJoinTokens("cmd", " ", 1, out, sizeof out));
    EXPECT_STREQ("", out);
    // A blank goes before every token numbered above 1, so index 1 is not preceded by one.
    EXPECT_EQ(0, StrJoinTokens("cmd a b", " ", 0, out, sizeof out));
    EXPECT_STREQ("cmda b", out);

    // Every token fits alone (at most 5 characters) but not all together: the result is cut
    // at out_size - 1 and nothing is written past the buffer.
    char small[8];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(0, StrJoinTokens("cmd aaaaa bbbbb ccccc", " ", 1, small, 6));
    // small[5] holds the terminator and bytes 6 and 7 still hold '#', so nothing went past
    // out_size.
    EXPECT_EQ(std::string("aaaaa\0##", 8), std::string(small, 8));
    EXPECT_EQ(0, StrJoinTokens("cmd aaa bbbbb ccccc", " ", 1, small, 8));
    // "aaa", a blank and "bbb" are 7 characters, filling out_size - 1 of 8, so the second token is
    // cut partway.
    EXPECT_STREQ("aaa bbb", small);
    // Cutting the text does not change the answer: tokens 0, 1 and 2 exist, so the scan ends
    // at index 3.
    EXPECT_EQ(0, StrJoinTokens("aaa bbbbb c", " ", 0, small, 6));
    EXPECT_STREQ("aaabb", small);
}

TEST(StrFuncTest, AddPathSeparatorAndStripAccents) {
    const struct {
        const char* in;
        int size;
        const char* out;
    } cases[] = {
        {"c:\\dir\\sub", 64, "c:\\dir\\sub\\"},
        {"c:\\dir\\file.txt", 64, "c:\\dir\\file.txt"},
        {"c:\\dir\\", 64, "c:\\dir\\"},
        {"plain", 64, "plain"},
        {"/home/user", 64, "/home/user/"},
        {"c:\\a/b", 64, "c:\\a/b/"}, // the kind that occurs last
        {"c:/a\\b", 64, "c:/a\\b\\"},
        {"/a.b/c", 64, "/a.b/c/"}, // a dot before the last separator does not count
        {"/abc", 7, "/abc/"},      // length 4 < 7 - 2
        {"/abcd", 7, "/abcd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        char buffer[64];
        std::strcpy(buffer, c.in);
        // The return value is the length of the resulting string, whether or not a separator was
        // added.
        EXPECT_EQ(static_cast<int>(std::strlen(c.out)), StrAddPathSeparator(buffer, c.size));
        EXPECT_STREQ(c.out, buffer);
    }

    char text[] = "\xC3\xC7\xCD\xE3\xE7\xED\xC9\xE9x";
    EXPECT_EQ(0, StrStripAccents(text));
    // The first six bytes come back as plain letters while the two high bytes after them stay
    // unchanged, so only some high bytes are mapped.
    EXPECT_STREQ("ACIaci\xC9\xE9x", text);
}

// What glibc's iconv makes of one code page 1252 byte; false when it rejects it.
bool IconvOne(unsigned char byte, std::string& utf8) {
    // A fresh converter for every byte, so no state carries over from one conversion to the next.
    iconv_t cd = iconv_open("UTF-8", "CP1252");
    EXPECT_NE(reinterpret_cast<iconv_t>(-1), cd);
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* inp = in;
    char* outp = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    const bool ok = iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    // The output is copied even when iconv fails, holding whatever it wrote before stopping.
    utf8.assign(out, static_cast<std::size_t>(outp - out));
    return ok;
}

// Bytes below 0x80 need no conversion: status 0 and a null result. Bytes iconv rejects give -1 and
// null. Every other byte gives 1 and a new string equal to "x" plus iconv's output.
TEST(ExcodeUtf8Test, AgreesWithIconvOnEveryByte) {
    int rejected = 0;
    for (int b = 1; b < 256; ++b) {
        SCOPED_TRACE(b);
        std::string expected;
        const bool convertible = IconvOne(static_cast<unsigned char>(b), expected);
        // The ASCII 'x' before the byte checks that unconverted characters are copied through into
        // the result.
        const char text[3] = {'x', static_cast<char>(b), '\0'};
        std::int16_t status = 99;
        char* raw = nullptr;
        testsupport::CaptureConsole([&] {
            // Any earlier result is released before the call, so running the lambda again would
            // not leak.
            delete[] raw;
            raw = ExcodeUtf8(text, &status);
        });
        std::unique_ptr<char[]> result(raw);
        if (b < 0x80) {
            EXPECT_EQ(0, status);
            EXPECT_EQ(nullptr, result);
        } else if (!convertible) {
            ++rejected;
            EXPECT_EQ(-1, status);
            EXPECT_EQ(nullptr, result);
        } else {
            EXPECT_EQ(1, status);
            ASSERT_NE(nullptr, result);
            EXPECT_EQ("x" + expected, std::string(result.get()));
        }
    }
    // Exactly five of the 128 high bytes have no mapping, the same five listed in the next test.
    EXPECT_EQ(5, rejected);
}

// ASCII and null input both give status 0 and no new string. A convertible byte gives a new string
// of two or three bytes. One rejected byte fails the whole call, even with convertible bytes after
// it, and writes two warnings to the console sink (the first naming the byte in decimal) and
// nothing to standard output.
TEST(ExcodeUtf8Test, EdgeCasesAndWarningsOnTheConsoleSink) {
    std::int16_t status = 99;
    EXPECT_EQ(nullptr, ExcodeUtf8("plain ascii", &status));
    EXPECT_EQ(0, status);
    EXPECT_EQ(nullptr, ExcodeUtf8(nullptr, &status));
    EXPECT_EQ(0, status);

    std::unique_ptr<char[]> euro(ExcodeUtf8("\x80", &status));
    EXPECT_EQ(1, status);
    EXPECT_STREQ("\xE2\x82\xAC", euro.get());
    std::unique_ptr<char[]> e(ExcodeUtf8("\xE9", &status));
    EXPECT_STREQ("\xC3\xA9", e.get());

    for (int bad : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) {
        const char text[] = {'a', static_cast<char>(bad), 'b', '\xE9', '\0'};
        const auto out = testsupport::CaptureConsole([&] {
            EXPECT_EQ(nullptr, ExcodeUtf8(text, &status));
            EXPECT_EQ(-1, status);
        });
        EXPECT_EQ("*** Warning - ASCII " + std::to_string(bad) +
                      " - Invalid conversion from cp1252 to utf-8\n"
                      "*** Warning - Invalid conversion from cp1252 to utf-8\n",
                  out.console);
        EXPECT_EQ("", out.dapStdout);
    }
}

TEST(ExcodeUtf8Test, ResultBeyondTheStringLimitFails) {
    // 17,476,267 euro signs become 52,428,801 bytes, one over the limit with the terminator.
    std::string big(17476266, '\x80');
    std::int16_t status = 0;
    std::unique_ptr<char[]> fits(ExcodeUtf8(big.c_str(), &status));
    EXPECT_NE(nullptr, fits);
    fits.reset();
    big.push_back('\x80');
    // EXPECT_FAILURE checks the source name, the line and the message of the assertion raised once
    // the result would exceed the limit.
    EXPECT_FAILURE(ExcodeUtf8(big.c_str(), &status), "lib_base/strfunc", 573,
                   "String size overflow - ExcodeUtf8 - in conversion from cp1252 to utf-8!");
    // status reads 1 after the refusal, the same as for the conversion that fits.
    EXPECT_EQ(1, status);
}

} // namespace
