// tString: buffers, construction, assignment, growth and their failures.
#include "lib_base/errors.h"
#include "lib_base/stringz.h"
#include "platform/console.h"
#include "platform/threads.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"
#include "support/stdout_capture.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// The source name that each EXPECT_FAILURE here expects in the failure report, along with the
// message.
const char* const kSource = "lib_base/stringz";

// Reads the atomic reference count of the buffer that s points at, to show whether copies share
// that buffer.
std::int64_t Count(const tString& s) {
    return s.Ref()->references.load();
}

// Every way of making an empty string, including a negative size, a null pointer, a zero bound, a
// copy and Clear, must land on the one shared empty buffer, whose capacity of 1 holds only the
// terminator.
TEST(StringBuffer, EmptyStringsShareOneUncountedBuffer) {
    tStrRef* empty = tStrRef::Empty();
    {
        tString a;
        tString b(0);
        tString c(-3, 'x');
        tString d(nullptr);
        tString e(nullptr, tString::Bounded{0});
        tString f(a);
        tString g("abc");
        g.Clear();
        for (const tString* s : {&a, &b, &c, &d, &e, &f, &g}) {
            EXPECT_EQ(s->Ref(), empty);
            EXPECT_EQ(s->Length(), 0);
            EXPECT_EQ(s->Capacity(), 1);
            EXPECT_STREQ(s->c_str(), "");
        }
    }
    // After all seven strings are destroyed the count is still 0, so taking and dropping the empty
    // buffer never changes its count.
    EXPECT_EQ(empty->references.load(), 0);
    EXPECT_EQ(empty->capacity, 1);
}

// One constructor case: a name for failure messages, a function that builds the string, the
// expected text and the expected capacity.
struct BuildCase {
    const char* name;
    tString (*build)();
    const char* text;
    int capacity;
};

TEST(StringBuffer, ConstructorsFollowTheirCapacityRules) {
    // Capacity covers the text plus its terminator, rounded up to 16: "abc" needs 4 bytes and gets
    // 16, and 16 characters need 17 and get 32. A bound counts the terminator, so Bounded{4} keeps
    // "abc". Capacity still follows the whole text (20 characters need 21, giving 32), or follows
    // the bound when the pointer is null (17 gives 32).
    const BuildCase cases[] = {
        {"3 chars", [] { return tString("abc"); }, "abc", 16},
        {"15 chars", [] { return tString("123456789012345"); }, "123456789012345", 16},
        {"16 chars", [] { return tString("1234567890123456"); }, "1234567890123456", 32},
        {"explicit length keeps NULs", [] { return tString("a\0b", 3); }, "a", 16},
        {"size 11 blank fill", [] { return tString(11, ' '); }, "          ", 16},
        {"size 15 fill", [] { return tString(15, 'x'); }, "xxxxxxxxxxxxxx", 32},
        {"size 5 no fill", [] { return tString(5); }, "", 16},
        {"bounded cuts", [] { return tString("abcdef", tString::Bounded{4}); }, "abc", 16},
        {"bounded by the whole text",
         [] { return tString("abcdefghijklmnopqrst", tString::Bounded{5}); }, "abcd", 32},
        {"bounded above the text", [] { return tString("ab", tString::Bounded{50}); }, "ab", 16},
        {"bounded null 16", [] { return tString(nullptr, tString::Bounded{16}); }, "", 16},
        {"bounded null 17", [] { return tString(nullptr, tString::Bounded{17}); }, "", 32},
    };
    for (const BuildCase& c : cases) {
        const tString s = c.build();
        EXPECT_STREQ(s.c_str(), c.text) << c.name;
        EXPECT_EQ(s.Capacity(), c.capacity) << c.name;
        EXPECT_NE(s.Ref(), tStrRef::Empty()) << c.name;
        EXPECT_EQ(Count(s), 1) << c.name;
    }
    // With an explicit length the embedded NUL is kept: the length is 3, and 4 bytes including the
    // terminator compare equal, although c_str reads as "a".
    EXPECT_EQ(tString("a\0b", 3).Length(), 3);
    EXPECT_EQ(std::memcmp(tString("a\0b", 3).c_str(), "a\0b", 4), 0);
}

TEST(StringBuffer, ReserveRoundsUpToMultiplesOf16) {
    const struct {
        int request;
        int capacity;
    } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {100, 112}};
    // On an empty string, Reserve returns a multiple of 16 no smaller than the request: 17 gives
    // 32 and 100 gives 112, and even 0 gives 16 rather than the empty buffer's 1.
    for (const auto& c : cases) {
        tString s;
        EXPECT_EQ(s.Reserve(c.request), c.capacity) << c.request;
    }
    tString s("abc");
    EXPECT_EQ(s.Reserve(10), 16); // already large enough: nothing changes
    // Growth keeps the text, and 40 rounds up to 48.
    EXPECT_EQ(s.Reserve(40), 48);
    EXPECT_STREQ(s.c_str(), "abc");
}

TEST(StringBuffer, CopiesShareUntilTheFirstChange) {
    tString a("hello");
    tString b(a);
    EXPECT_EQ(a.Ref(), b.Ref());
    EXPECT_EQ(Count(a), 2);

    // The change gives b a private copy first, so a keeps "hello" and each buffer ends with a
    // count of 1.
    b.AppendChars("!");
    EXPECT_STREQ(a.c_str(), "hello");
    EXPECT_STREQ(b.c_str(), "hello!");
    EXPECT_NE(a.Ref(), b.Ref());
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(Count(b), 1);

    tString c;
    c = a;
    EXPECT_EQ(c.Ref(), a.Ref());
    EXPECT_EQ(Count(a), 2);
    // Self-assignment, through = or through AssignString with its own address, must leave the
    // count at 2.
    c = c;
    EXPECT_EQ(Count(a), 2);
    c.AssignString(&c);
    EXPECT_EQ(Count(a), 2);
    // Assigning an empty string releases c's share, which brings a back to 1, and takes the empty
    // buffer.
    c = tString();
    EXPECT_EQ(Count(a), 1);
    EXPECT_EQ(c.Ref(), tStrRef::Empty());
}

TEST(StringBuffer, AssignCharsCopiesAndEmptyTextsGiveTheEmptyBuffer) {
    tString s("first");
    tString shared(s);
    // s was sharing, so AssignChars gives it its own text and shared keeps "first".
    s.AssignChars("second text");
    EXPECT_STREQ(s.c_str(), "second text");
    EXPECT_STREQ(shared.c_str(), "first");
    s.AssignChars(s.c_str() + 7); // a tail of its own characters
    EXPECT_STREQ(s.c_str(), "text");
    // Reading a tail of its own buffer while being reassigned still yields "text" of length 4.
    EXPECT_EQ(s.Length(), 4);
    // An empty or null text gives the shared empty buffer rather than an allocated one.
    s.AssignChars("");
    EXPECT_EQ(s.Ref(), tStrRef::Empty());
    s.AssignChars(nullptr);
    EXPECT_EQ(s.Ref(), tStrRef::Empty());
}

TEST(StringBuffer, GrowthStopsAtTheMaximumSize) {
    tString s("abc");
    // Reserve accepts MAX_STRING_SIZE itself, and Resize goes to one less because the terminator
    // takes the last byte.
    EXPECT_EQ(s.Reserve(MAX_STRING_SIZE), MAX_STRING_SIZE);
    EXPECT_EQ(s.Resize(MAX_STRING_SIZE - 1), MAX_STRING_SIZE - 1);

    // The same check on each kind of buffer, each with its own line; the string is unchanged.
    tString privateOne("abc");
    // A private buffer that cannot grow leaves the string with its text and capacity 16.
    EXPECT_FAILURE(privateOne.Reserve(MAX_STRING_SIZE + 1), kSource, 814, "String size overflow!");
    EXPECT_STREQ(privateOne.c_str(), "abc");
    EXPECT_EQ(privateOne.Capacity(), 16);

    tString empty;
    // On the empty buffer, a failed Reserve leaves the string on that buffer.
    EXPECT_FAILURE(empty.Reserve(MAX_STRING_SIZE + 1), kSource, 795, "String size overflow!");
    EXPECT_EQ(empty.Ref(), tStrRef::Empty());

    tString shared("abc");
    tString other(shared);
    // On a shared buffer, a failed Reserve leaves both strings sharing it with a count of 2.
    EXPECT_FAILURE(shared.Reserve(MAX_STRING_SIZE + 1), kSource, 774, "String size overflow!");
    EXPECT_EQ(shared.Ref(), other.Ref());
    EXPECT_EQ(Count(other), 2);

    tString big;
    big.Resize(MAX_STRING_SIZE - 1);
    // At length MAX_STRING_SIZE - 1, one more character plus the terminator passes the maximum, so
    // the append fails and the length stays.
    EXPECT_FAILURE(big.AppendChar('x'), kSource, 814, "String size overflow!");
    EXPECT_EQ(big.Length(), MAX_STRING_SIZE - 1);
}

TEST(StringBuffer, ReserveOnASharedBufferKeepsWhatFits) {
    tString a("abcdefghijklmnopqrstuvwxyz");
    tString b(a);
    b.Reserve(5); // 16 bytes: 15 characters survive
    EXPECT_STREQ(b.c_str(), "abcdefghijklmno");
    EXPECT_STREQ(a.c_str(), "abcdefghijklmnopqrstuvwxyz");
}

TEST(StringBuffer, IndexChecksTheLength) {
    tString s("abc");
    EXPECT_EQ(s[2], 'c');
    s[0] = 'x';
    EXPECT_STREQ(s.c_str(), "xbc");
    // Index 3 equals the length and is refused even though the terminator sits there; negative,
    // const and empty-string access go through the same check and report.
    EXPECT_FAILURE(s[3], kSource, 1410, "string index out of bounds");
    EXPECT_FAILURE(s[-1], kSource, 1410, "string index out of bounds");
    const tString& view = s;
    EXPECT_FAILURE(view[3], kSource, 1410, "string index out of bounds");
    tString empty;
    EXPECT_FAILURE(empty[0], kSource, 1410, "string index out of bounds");
}

TEST(StringBuffer, FailuresCarryTheirSourceLineAndText) {
    tString s("abc");
    // Null arguments to AssignString, Assign and Attach each fail with their own message, and a
    // negative size to Resize or to the length constructor reports "<null>"; s keeps "abc" through
    // all of them.
    EXPECT_FAILURE(s.AssignString(nullptr), kSource, 1148, "Cannot copy string from NULL tString&");
    EXPECT_FAILURE(s.Assign(nullptr), kSource, 473, "Cannot assign from NULL tStrRef&");
    EXPECT_FAILURE(s.Attach(nullptr), kSource, 96, "Cannot assign from NULL tStrRef*");
    EXPECT_FAILURE(s.Resize(-1), kSource, 951, "<null>");
    EXPECT_FAILURE(tString("abc", -1), kSource, 371, "<null>");
    EXPECT_STREQ(s.c_str(), "abc");
}

TEST(StringBuffer, ResizeSetsTheLengthAndSyncLengthFindsTheFirstNul) {
    tString s("ab");
    // Resize(20) sets the length and puts a terminator at index 20, and those 21 bytes round up to
    // capacity 32.
    EXPECT_EQ(s.Resize(20), 20);
    EXPECT_EQ(s.Length(), 20);
    EXPECT_EQ(s.c_str()[20], '\0');
    EXPECT_EQ(s.Capacity(), 32);
    s.Resize(0);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_STREQ(s.c_str(), "");

    tString direct;
    direct.Reserve(32);
    // Writing through c_str leaves the stored length at 0 until SyncLength scans to the first NUL
    // and finds 16.
    std::strcpy(const_cast<char*>(direct.c_str()), "written directly");
    EXPECT_EQ(direct.Length(), 0);
    direct.SyncLength();
    EXPECT_EQ(direct.Length(), 16);
    EXPECT_STREQ(direct.c_str(), "written directly");

    tString empty;
    // SyncLength on the empty buffer leaves the string on that buffer.
    empty.SyncLength();
    EXPECT_EQ(empty.Ref(), tStrRef::Empty());
}

// A buffer handed over from elsewhere, carrying one reference for the string that attaches it.
tStrRef* MakeBuffer(const char* text) {
    // Capacity 32 fits texts of up to 31 characters, and the length comes from strlen.
    return tStrRef::Alloc(32, static_cast<int>(std::strlen(text)), text);
}

TEST(StringConstant, AttachedBuffersAreNotCountedAndChangesRestartEmpty) {
    testsupport::LogCapture log;
    tStrRef* buffer = MakeBuffer("fixed");
    {
        tString s("old");
        // Attach replaces "old" with the handed-over buffer and marks s constant, and the count
        // stays at the 1 it was made with.
        s.Attach(buffer);
        EXPECT_TRUE(s.IsConstant());
        EXPECT_STREQ(s.c_str(), "fixed");
        EXPECT_EQ(buffer->references.load(), 1);

        tString copy(s); // a constant source is copied, not shared
        EXPECT_NE(copy.Ref(), buffer);
        EXPECT_STREQ(copy.c_str(), "fixed");
        EXPECT_EQ(buffer->references.load(), 1);

        // The change logs a warning and starts from an empty private buffer, so s becomes "x", not
        // "fixedx"; the attached buffer keeps its text and its count.
        s.AppendChars("x");
        EXPECT_FALSE(s.IsConstant());
        EXPECT_STREQ(s.c_str(), "x");
        EXPECT_EQ(buffer->references.load(), 1);
        EXPECT_STREQ(buffer->Chars(), "fixed");
    }
    // Only the append logged a warning, at level 4, because copying the constant string is silent.
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, 4);
    EXPECT_EQ(log.Texts()[0], "\n[WARN ][SERVER] Cannot update a constant string");
    // The buffer still holds its own reference, so it is freed here, and Free sets the pointer to
    // the empty buffer.
    tStrRef::Free(buffer);
    EXPECT_EQ(buffer, tStrRef::Empty());
}

TEST(StringConstant, UpperKeepsTheTextAndAssignmentDropsTheBuffer) {
    testsupport::LogCapture log;
    tStrRef* buffer = MakeBuffer("fixed");
    tString s;
    s.Attach(buffer);
    // Unlike an append, Upper keeps the attached text in its private buffer, giving "FIXED", and
    // logs the same single warning.
    s.Upper();
    EXPECT_STREQ(s.c_str(), "FIXED");
    EXPECT_FALSE(s.IsConstant());
    EXPECT_STREQ(buffer->Chars(), "fixed");
    EXPECT_EQ(log.Texts().size(), 1u);

    tString t;
    t.Attach(buffer);
    // Assignment drops the attached buffer without releasing it, so its count stays at 1.
    t = tString("other");
    EXPECT_FALSE(t.IsConstant());
    EXPECT_STREQ(t.c_str(), "other");
    EXPECT_EQ(buffer->references.load(), 1);

    // The destructor releases an attached buffer like any other: this one carries its count.
    {
        tString owner;
        owner.Attach(buffer);
    }
}

// An edit of a constant string starts from an empty private buffer: positions and lengths
// measured on the attached text must not reach into that fresh buffer's unwritten bytes.
TEST(StringConstant, EditsMeasuredOnTheAttachedTextStayInsideTheFreshBuffer) {
    testsupport::LogCapture log;
    // Positions 5 and 2 and the trailing spaces all lie inside this 13-character text, yet beyond
    // the empty buffer that each edit starts from.
    tStrRef* buffer = MakeBuffer("fixed text   ");
    const struct {
        const char* name;
        void (*edit)(tString&);
        const char* expected;
    } cases[] = {
        {"Insert inside the attached text", [](tString& s) { s.Insert(5, "XY"); }, "XY"},
        {"TrimRight", [](tString& s) { s.TrimRight(); }, ""},
        {"Remove to the end", [](tString& s) { s.Remove(5, 0); }, ""},
        {"Remove inside", [](tString& s) { s.Remove(2, 3); }, ""},
    };
    for (const auto& c : cases) {
        tString s;
        s.Attach(buffer);
        // Each edit applies to an empty text: Insert at 5 yields only "XY", and TrimRight and both
        // Removes yield "".
        c.edit(s);
        EXPECT_FALSE(s.IsConstant()) << c.name;
        EXPECT_STREQ(s.c_str(), c.expected) << c.name;
        EXPECT_EQ(s.Length(), static_cast<int>(std::strlen(c.expected))) << c.name;
        s = tString(); // the attached buffer is not this string's to release
    }
    // After all four edits the attached buffer still holds its text and a count of 1.
    EXPECT_STREQ(buffer->Chars(), "fixed text   ");
    EXPECT_EQ(buffer->references.load(), 1);
    tStrRef::Free(buffer);
}

TEST(StringBuffer, ACountBelowZeroIsReportedOnTheConsoleNeverOnStdout) {
    tStrRef* buffer = MakeBuffer("leaked");
    // Release returns the new count; it takes the buffer's one reference to 0 and then below zero
    // without freeing it, and Free disposes of it at the end.
    EXPECT_EQ(tStrRef::Release(buffer), 0);
    {
        testsupport::StdoutCapture out;
        // This negative count prints nothing on stdout.
        EXPECT_EQ(tStrRef::Release(buffer), -1);
        EXPECT_EQ(out.Text(), "");
    }
    {
        // With the switch off, the report goes to stdout as the thread id in brackets, then the
        // buffer address in hex, then "leaked". The switch is set back to true before the
        // comparison.
        platform::SetStdoutIsDap(false);
        testsupport::StdoutCapture out;
        EXPECT_EQ(tStrRef::Release(buffer), -2);
        platform::SetStdoutIsDap(true);
        char expected[128];
        std::snprintf(expected, sizeof expected, "[%u] %x leaked\n", platform::CurrentThreadId(),
                      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(buffer)));
        EXPECT_EQ(out.Text(), expected);
    }
    tStrRef::Free(buffer);
}

} // namespace
