// Names as the program shows them: every character that a terminal obeys, that ends a line for an
// editor or a reader of lines, or that reorders what is displayed around it is shown as an
// escape; the rest is left as it is spelled.
#include "platform/plain_text.h"

#include <cstdarg>

#include <gtest/gtest.h>

namespace {

TEST(PlainTextTest, WhatATerminalObeysOrALineEndsAtOrWhatReordersTheDisplayIsShown) {
    const struct {
        const char* what;
        std::string name;
        std::string shown;
    } cases[] = {
        {"ESC and OSC with BEL", "a\x1b]0;owned\x07\x1b[2Jb", "a\\x1b]0;owned\\x07\\x1b[2Jb"},
        {"line ends, the last one kept", "a\r\nb\tc\n", "a\\r\\nb\\tc\\n"},
        {"DEL and C1 (NEL)",
         "a\x7f"
         "b\xc2\x85",
         "a\\x7fb\\u0085"},
        {"line and paragraph separators", "a\u2028b\u2029", "a\\u2028b\\u2029"},
        {"right-to-left override", "report\u202etxt.exe", "report\\u202etxt.exe"},
        {"the embeddings and the pop", "\u202a\u202b\u202c\u202d", "\\u202a\\u202b\\u202c\\u202d"},
        {"the isolates", "\u2066a\u2067b\u2068c\u2069", "\\u2066a\\u2067b\\u2068c\\u2069"},
        {"the directional marks", "\u200ea\u200fb\u061c", "\\u200ea\\u200fb\\u061c"},
        {"bytes that are not UTF-8", "a\xff\xc3(\xed\xa0\x80", "a\\xff\\xc3(\\xed\\xa0\\x80"},
        // What stays: letters beyond ASCII, the marks beside the reordering ones (a zero-width
        // joiner belongs to many a name), and a backslash, so that "\x1b" as text shows as ESC
        // does.
        {"letters, joiners and a backslash", "área\u200d\u200b€\\x1b\\",
         "área\u200d\u200b€\\x1b\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::PlainText(c.name), c.shown);
        EXPECT_EQ(platform::PlainText(c.shown), c.shown) << "shown again, it changes";
    }
}

std::string PlainLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string PlainLine(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::optional<std::string> text = platform::PlainLineV(format, args);
    va_end(args);
    return text.value_or("(none)");
}

// A line feed that ends the format is the line's own; one that the name brings is the name's.
TEST(PlainTextTest, AFormattedLineLeavesOffOnlyItsOwnLineEnd) {
    EXPECT_EQ(PlainLine("removed %s\n", "/w/work"), "removed /w/work");
    EXPECT_EQ(PlainLine("removed %s\n", "/w/work\n"), "removed /w/work\\n");
    EXPECT_EQ(PlainLine("removed %s", "/w/work\n"), "removed /w/work\\n");
    EXPECT_EQ(PlainLine("%s: %d\n", "\x1b[2J\u202e", 3), "\\x1b[2J\\u202e: 3");
}

} // namespace
