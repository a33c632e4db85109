// tString: editing, extracting, searching, replacing and formatting.
#include "lib_base/stringz.h"
#include "support/assert_failure.h"

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The source name that EXPECT_FAILURE expects in tString's assertion reports.
const char* const kSource = "lib_base/stringz";

// Takes Length bytes rather than stopping at the first NUL, so embedded NULs are compared too.
std::string Bytes(const tString& s) {
    return std::string(s.c_str(), std::size_t(s.Length()));
}

// One edit case: a label for failure output, the starting text, the edit applied to a copy, and
// the exact bytes expected afterwards.
struct EditCase {
    const char* name;
    const char* initial;
    std::function<void(tString&)> edit;
    std::string expected;
};

// Each edit runs on a string that shares its buffer with another: the other must not change.
void RunEdits(const std::vector<EditCase>& cases) {
    // s is copied from original before the edit. The checks require the expected bytes, a NUL
    // right after the last character, and original still holding its initial text.
    for (const EditCase& c : cases) {
        const tString original(c.initial);
        tString s(original);
        c.edit(s);
        EXPECT_EQ(Bytes(s), c.expected) << c.name;
        // Even when the content holds NULs, the byte at Length must be a terminator.
        EXPECT_EQ(s.c_str()[s.Length()], '\0') << c.name;
        EXPECT_STREQ(original.c_str(), c.initial) << c.name;
    }
}

// A count of n takes n bytes, embedded NULs included. Without a count the text is read up to its
// NUL. A null pointer or a negative count changes nothing, and appending the string's own
// characters doubles them correctly.
TEST(StringEdit, Appending) {
    RunEdits({
        {"Append n bytes", "abc", [](tString& s) { s.Append("defgh", 2); }, "abcde"},
        {"Append 0 = strlen", "abc", [](tString& s) { s.Append("def"); }, "abcdef"},
        {"Append null", "abc", [](tString& s) { s.Append(nullptr, 3); }, "abc"},
        {"Append negative", "abc", [](tString& s) { s.Append("x", -1); }, "abc"},
        {"Append keeps NULs", "ab", [](tString& s) { s.Append("x\0y", 3); },
         std::string("abx\0y", 5)},
        {"AppendChars", "", [](tString& s) { s.AppendChars("def"); }, "def"},
        {"AppendChars null", "abc", [](tString& s) { s.AppendChars(nullptr); }, "abc"},
        {"+= keeps NULs", "ab", [](tString& s) { s += tString("\0z", 2); },
         std::string("ab\0z", 4)},
        {"+= empty", "ab", [](tString& s) { s += tString(); }, "ab"},
        {"AppendChar NUL", "ab", [](tString& s) { s.AppendChar('\0'); }, std::string("ab\0", 3)},
        {"PushChar", "ab", [](tString& s) { s.PushChar('c'); }, "abc"},
        {"AppendRepeat", "abc", [](tString& s) { s.AppendRepeat('-', 3); }, "abc---"},
        {"AppendRepeat 0", "abc", [](tString& s) { s.AppendRepeat('-', 0); }, "abc"},
        {"+= itself", "abcdefghij", [](tString& s) { s += s; }, "abcdefghijabcdefghij"},
        {"Append own tail", "abcdefghijklmn", [](tString& s) { s.Append(s.c_str() + 10); },
         "abcdefghijklmnklmn"},
    });
}

// A string's own characters as the argument, on a private buffer that has to grow: the bytes
// must still be there while they are copied.
TEST(StringEdit, OwnCharactersSurviveTheGrowthTheyCause) {
    tString a("abcdefghij");
    a += a;
    EXPECT_STREQ(a.c_str(), "abcdefghijabcdefghij");

    tString b("abcdefghijklmn");
    b.Append(b.c_str() + 10);
    EXPECT_STREQ(b.c_str(), "abcdefghijklmnklmn");

    // Inserting the whole own text at 5 gives "01234" + "0123456789" + "56789".
    tString c("0123456789");
    c.Insert(5, c.c_str());
    EXPECT_STREQ(c.c_str(), "01234012345678956789");

    // Each "5" is replaced by the original ten characters: "01234" + "0123456789" + "6789".
    tString d("0123456789");
    d.Replace("5", d.c_str());
    EXPECT_STREQ(d.c_str(), "0123401234567896789");
}

// Every change of Ref() counts as a reallocation. The first push leaves the shared empty buffer
// for a capacity of 16, the 16th character needs 32 and the 32nd needs 48, where all 40 characters
// fit: three changes.
TEST(StringEdit, PushCharGrowsOncePer16Characters) {
    tString s;
    std::string expected;
    int reallocations = 0;
    const tStrRef* last = s.Ref();
    for (int i = 0; i < 40; ++i) {
        s.PushChar(char('a' + i % 26));
        expected += char('a' + i % 26);
        if (s.Ref() != last) ++reallocations;
        last = s.Ref();
    }
    EXPECT_EQ(Bytes(s), expected);
    EXPECT_EQ(s.Capacity(), 48);
    EXPECT_EQ(reallocations, 3);
}

TEST(StringEdit, AppendRepeatReservesAheadWhenTheRunDoesNotFit) {
    tString s("abc"); // capacity 16, 13 bytes free
    s.AppendRepeat('x', 20);
    // 3 + 20 + 16 = 39 bytes are asked for, and the capacity comes out at 48.
    EXPECT_EQ(s.Capacity(), 48); // room for 20 + 16, not just the 24 needed
    EXPECT_EQ(Bytes(s), "abc" + std::string(20, 'x'));

    tString t("abc");
    t.AppendRepeat('x', 12);
    // Twelve characters fit in the 13 free bytes, so no growth happens.
    EXPECT_EQ(t.Capacity(), 16);
}

// Insert accepts positions from 0 to Length, so 6 appends; 7 and negative positions are ignored,
// and so is null text. Overwrite at or past the capacity, or at a negative position, changes
// nothing.
TEST(StringEdit, InsertingAndOverwriting) {
    RunEdits({
        {"Insert inside", "abcdef", [](tString& s) { s.Insert(3, "XY"); }, "abcXYdef"},
        {"Insert at start n", "abcdef", [](tString& s) { s.Insert(0, "xyz", 1); }, "xabcdef"},
        {"Insert at length", "abcdef", [](tString& s) { s.Insert(6, "!"); }, "abcdef!"},
        {"Insert past length", "abcdef", [](tString& s) { s.Insert(7, "!"); }, "abcdef"},
        {"Insert negative", "abcdef", [](tString& s) { s.Insert(-1, "!"); }, "abcdef"},
        {"Insert null", "abcdef", [](tString& s) { s.Insert(1, nullptr); }, "abcdef"},
        {"Insert own text", "abc", [](tString& s) { s.Insert(1, s.c_str()); }, "aabcbc"},
        {"InsertString NUL", "ab", [](tString& s) { s.InsertString(1, tString("\0", 1)); },
         std::string("a\0b", 3)},
        {"Overwrite", "abcdef", [](tString& s) { s.Overwrite(1, "XY"); }, "aXYdef"},
        {"Overwrite past capacity", "abc", [](tString& s) { s.Overwrite(16, "x"); }, "abc"},
        {"Overwrite negative", "abc", [](tString& s) { s.Overwrite(-1, "x"); }, "abc"},
    });
}

TEST(StringEdit, OverwriteStaysInsideTheCapacityAndKeepsTheLength) {
    tString s("abc"); // capacity 16
    s.Overwrite(10, "0123456789");
    EXPECT_EQ(s.Length(), 3);
    // Capacity 16 minus position 10 minus 1 leaves 5 bytes, so only "01234" is written, beyond the
    // string's length, which stays 3.
    EXPECT_EQ(std::string(s.c_str() + 10, 5), "01234"); // cut to capacity - position - 1
    EXPECT_EQ(s.Capacity(), 16);
}

// Fill with a count sets the whole string to that many characters. Without a count it fills
// capacity - 1 = 15. A count equal to the capacity is ignored, and a NUL fill leaves Length 0.
TEST(StringEdit, Fill) {
    RunEdits({
        {"Fill n", "abcdef", [](tString& s) { s.Fill('z', 4); }, "zzzz"},
        {"Fill whole capacity", "abc", [](tString& s) { s.Fill('z'); }, std::string(15, 'z')},
        {"Fill at capacity", "abc", [](tString& s) { s.Fill('z', 16); }, "abc"},
        {"Fill NUL", "abc", [](tString& s) { s.Fill('\0', 2); }, ""},
    });
    tString empty; // the shared empty buffer has no room at all
    empty.Fill('z');
    EXPECT_EQ(empty.Ref(), tStrRef::Empty());
}

// Remove with one argument cuts to the end. A position at or past Length, or a negative one,
// changes nothing, and a count past the end is clipped. Trimming removes only spaces, not tabs,
// and case changes touch only ASCII letters.
TEST(StringEdit, RemovingAndTrimming) {
    RunEdits({
        {"Remove to end", "abcdef", [](tString& s) { s.Remove(2); }, "ab"},
        {"Remove at length", "abcdef", [](tString& s) { s.Remove(6, 1); }, "abcdef"},
        {"Remove past length", "abcdef", [](tString& s) { s.Remove(7, 1); }, "abcdef"},
        {"Remove inside", "abcdef", [](tString& s) { s.Remove(1, 2); }, "adef"},
        {"Remove past the end", "abcdef", [](tString& s) { s.Remove(4, 10); }, "abcd"},
        {"Remove negative position", "abcdef", [](tString& s) { s.Remove(-1, 2); }, "abcdef"},
        {"TrimLeft", "  \tab\t  ", [](tString& s) { s.TrimLeft(); }, "\tab\t  "},
        {"TrimRight", "  \tab\t  ", [](tString& s) { s.TrimRight(); }, "  \tab\t"},
        {"Trim", "  \tab\t  ", [](tString& s) { s.Trim(); }, "\tab\t"},
        {"Trim blanks only", "    ", [](tString& s) { s.Trim(); }, ""},
        {"Upper", "abcXYZ\xe9\xff", [](tString& s) { s.Upper(); }, "ABCXYZ\xe9\xff"},
        {"Lower", "ABCxyz\xc9", [](tString& s) { s.Lower(); }, "abcxyz\xc9"},
        {"Upper empty", "", [](tString& s) { s.Upper(); }, ""},
    });
    tString s("abc");
    // A negative count raises an assertion and leaves the string as it was.
    EXPECT_FAILURE(s.Remove(0, -1), kSource, 522, "Invalid String Size on tString::Remove()");
    EXPECT_STREQ(s.c_str(), "abc");
}

// One-argument Copy runs from the position to the end, and two-argument Copy clips the count.
// Position 6, equal to Length, gives an empty result, while 7 or a negative position fails, as
// does a negative count. Copy keeps embedded NULs.
TEST(StringEdit, CopyAndGetSubStr) {
    const tString s("abcdef");
    const struct {
        int position;
        int n; // -99: the one-argument form
        const char* expected;
    } copies[] = {
        {2, -99, "cdef"}, {6, -99, ""}, {0, -99, "abcdef"}, {1, 3, "bcd"},
        {4, 10, "ef"},    {6, 1, ""},   {2, 0, ""},
    };
    for (const auto& c : copies) {
        const tString part = c.n == -99 ? s.Copy(c.position) : s.Copy(c.position, c.n);
        EXPECT_STREQ(part.c_str(), c.expected) << c.position << "," << c.n;
    }
    // Three bytes from position 1 of "a\0b\0c" are copied with their NULs, so Length is 3.
    EXPECT_EQ(tString("a\0b\0c", 5).Copy(1, 3).Length(), 3);

    EXPECT_FAILURE(s.Copy(-1), kSource, 429, "invalid apos on tString::Copy()");
    EXPECT_FAILURE(s.Copy(7), kSource, 433, "invalid nb on tString::Copy()");
    EXPECT_FAILURE(s.Copy(-1, 2), kSource, 444, "invalid apos on tString::Copy()");
    EXPECT_FAILURE(s.Copy(7, 1), kSource, 448, "invalid len on tString::Copy()");
    EXPECT_FAILURE(s.Copy(2, -1), kSource, 448, "invalid len on tString::Copy()");

    tString sub("old");
    sub.GetSubStr(s, 1, 3);
    EXPECT_STREQ(sub.c_str(), "bcd");
    sub.GetSubStr(s, 4, 100);
    EXPECT_STREQ(sub.c_str(), "ef");
    // Failing calls leave sub untouched, still "ef" from the call before, as the last check shows.
    EXPECT_FAILURE(sub.GetSubStr(s, -1, 2), kSource, 461, "invalid pos on tString::GetSubStr()");
    EXPECT_FAILURE(sub.GetSubStr(s, 7, 1), kSource, 462, "invalid len on tString::GetSubStr()");
    EXPECT_FAILURE(sub.GetSubStr(s, 1, -2), kSource, 462, "invalid len on tString::GetSubStr()");
    EXPECT_STREQ(sub.c_str(), "ef");

    // From itself, while another string shares the buffer.
    tString self("0123456789abcdefghijklmnopqrstuvwxyz");
    const tString other(self);
    self.GetSubStr(self, 20, 16);
    EXPECT_STREQ(self.c_str(), "klmnopqrstuvwxyz");
    EXPECT_STREQ(other.c_str(), "0123456789abcdefghijklmnopqrstuvwxyz");
}

// Replace scans left to right, replaces every non-overlapping match and never rescans inserted
// text, so "aaaaa" becomes "bba". An empty or null search changes nothing. Searching for the
// string's own tail "abc" replaces both copies.
TEST(StringEdit, Replacing) {
    RunEdits({
        {"longer", "a::b::c", [](tString& s) { s.Replace("::", "self:"); }, "aself:bself:c"},
        {"same length, no re-match", "xxxxabab", [](tString& s) { s.Replace("ab", "ba"); },
         "xxxxbaba"},
        {"shorter", "aXXbXXc", [](tString& s) { s.Replace("XX", ""); }, "abc"},
        {"non-overlapping", "aaaaa", [](tString& s) { s.Replace("aa", "b"); }, "bba"},
        {"absent", "abc", [](tString& s) { s.Replace("z", "yy"); }, "abc"},
        {"empty search", "abc", [](tString& s) { s.Replace("", "x"); }, "abc"},
        {"null", "abc", [](tString& s) { s.Replace(nullptr, "x"); }, "abc"},
        {"own text", "abcabc", [](tString& s) { s.Replace(s.c_str() + 3, "x"); }, "xx"},
        {"tString form", "1.2.3", [](tString& s) { s.Replace(tString("."), tString("--")); },
         "1--2--3"},
        {"ReplaceFirst", "abcb", [](tString& s) { s.ReplaceFirst("b", "XYZ"); }, "aXYZcb"},
        {"ReplaceFirst absent", "abc", [](tString& s) { s.ReplaceFirst("zz", "q"); }, "abc"},
        {"ReplaceFirst empty search", "abc", [](tString& s) { s.ReplaceFirst("", "q"); }, "abc"},
        {"ReplaceChar", "a/b/c", [](tString& s) { EXPECT_EQ(s.ReplaceChar('/', '\\'), 5); },
         "a\\b\\c"},
    });
}

// A replace of the same length in a full 16-character string shared with other must keep the last
// character and leave other unchanged.
TEST(StringEdit, SameLengthReplaceInASharedFullBufferKeepsEveryCharacter) {
    tString s("0123456789abcdef"); // 16 characters
    const tString other(s);
    s.Replace("f", "F");
    EXPECT_STREQ(s.c_str(), "0123456789abcdeF");
    EXPECT_STREQ(other.c_str(), "0123456789abcdef");
}

// The result may be up to 10238 characters. One more raises an assertion and keeps the previous
// content, so Length stays 10238. The string's own characters may be passed as an argument.
TEST(StringFormat, SprintfBoundsTheResult) {
    tString s;
    s.sprintf("%d-%s", 42, "x");
    EXPECT_STREQ(s.c_str(), "42-x");

    s.sprintf("%s%s", s.c_str(), "tail"); // its own characters as an argument
    EXPECT_STREQ(s.c_str(), "42-xtail");

    s.sprintf("%10238d", 7);
    EXPECT_EQ(s.Length(), 10238);
    EXPECT_FAILURE(s.sprintf("%10239d", 7), kSource, 682,
                   "Insufficient Buffer on tString::sprintf()");
    EXPECT_EQ(s.Length(), 10238);
    EXPECT_FAILURE(s.sprintf("%100000d", 7), kSource, 682,
                   "Insufficient Buffer on tString::sprintf()");
}

TEST(StringFormat, Numbers) {
    tString s;
    EXPECT_STREQ(s.SetInt(-123).c_str(), "-123");
    EXPECT_EQ(s.Length(), 4);
    EXPECT_STREQ(s.SetInt(INT_MIN).c_str(), "-2147483648");
    EXPECT_STREQ(s.SetInt(0).c_str(), "0");
    // SetDouble keeps six significant digits, as %g does: 3.14159 and 1.23457e+06.
    EXPECT_STREQ(s.SetDouble(3.14159265).c_str(), "3.14159");
    EXPECT_STREQ(s.SetDouble(1234567).c_str(), "1.23457e+06");
    EXPECT_STREQ(s.SetDouble(-0.5).c_str(), "-0.5");

    // ToInt reads leading digits and stops at the first other character, skips a leading blank,
    // and gives 0 when no number starts the text.
    EXPECT_EQ(tString("42abc").ToInt(), 42);
    EXPECT_EQ(tString("abc").ToInt(), 0);
    EXPECT_EQ(tString(" -7").ToInt(), -7);
    EXPECT_DOUBLE_EQ(tString("2.5").ToDouble(), 2.5);

    EXPECT_STREQ(IntToStr(-5).c_str(), "-5");
    EXPECT_STREQ(UIntToStr(4294967295u).c_str(), "4294967295");
    EXPECT_STREQ(Int64ToStr(LLONG_MIN).c_str(), "-9223372036854775808");
    EXPECT_STREQ(UInt64ToStr(ULLONG_MAX).c_str(), "18446744073709551615");

    const tString cd("cd");
    EXPECT_STREQ(StrConcat("ab", cd).c_str(), "abcd");
    // A null first argument counts as empty text.
    EXPECT_STREQ(StrConcat(nullptr, cd).c_str(), "cd");
    const tString sum = cd + "ef";
    EXPECT_STREQ(sum.c_str(), "cdef");
    // operator+ returns a new string and leaves cd unchanged.
    EXPECT_STREQ(cd.c_str(), "cd");
}

// Find and FindChar return an index or -1, and a start at Length or a negative start gives -1. An
// empty search text gives -1 in both Find and RFind. Every call runs while the array is built,
// before the checks.
TEST(StringSearch, FindingAndComparing) {
    const tString s("abcdcd");
    const struct {
        const char* name;
        int got;
        int expected;
    } cases[] = {
        {"Find", s.Find("cd"), 2},
        {"Find from 3", s.Find("cd", 3), 4},
        {"Find at length", s.Find("cd", 6), -1},
        {"Find absent", s.Find("zz"), -1},
        {"Find negative start", s.Find("cd", -1), -1},
        {"Find in empty", tString().Find(""), -1},
        {"FindChar", s.FindChar('c'), 2},
        {"FindChar from 3", s.FindChar('c', 3), 4},
        {"FindChar at length", s.FindChar('c', 6), -1},
        {"FindChar past length", s.FindChar('c', 7), -1},
        {"RFindChar", s.RFindChar('c'), 4},
        {"RFindChar absent", s.RFindChar('z'), -1},
        {"RFind", s.RFind("cd"), 4},
        {"RFind whole", s.RFind("abcdcd"), 0},
        {"RFind longer", s.RFind("abcdcdx"), -1},
        {"RFind empty", s.RFind(""), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;

    EXPECT_TRUE(s == "abcdcd");
    EXPECT_FALSE(s == "abcdc");
    // Differs is case-sensitive: the upper-case copy counts as different.
    EXPECT_TRUE(s.Differs("ABCDCD"));
    EXPECT_FALSE(s.Differs("abcdcd"));
    EXPECT_TRUE(tString() == nullptr);
    // Comparison covers Length bytes, so strings that differ only after an embedded NUL are
    // unequal.
    EXPECT_TRUE(tString("a\0b", 3) == tString("a\0b", 3));
    EXPECT_TRUE(tString("a\0b", 3) != tString("a\0c", 3));
    EXPECT_TRUE(tString("ab") != tString("abc"));
}

TEST(StringSearch, IsBlank) {
    EXPECT_TRUE(tString().IsBlank());
    EXPECT_TRUE(tString("   ").IsBlank());
    EXPECT_FALSE(tString(" a ").IsBlank());
    // Only spaces count as blank; a tab does not, matching the trims above, which leave tabs in
    // place.
    EXPECT_FALSE(tString("\t").IsBlank());
}

} // namespace
