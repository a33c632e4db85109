/*
 * Runs the three pattern matchers over tables of text, pattern and expected result.
 * MatchWildcardText handles '*' and '?' and folds case for ASCII letters. MatchLike handles '%',
 * '_' and backslash escapes and is case-sensitive. MatchGlob adds bracket sets with ranges, '^'
 * negation and escapes, and is also case-sensitive. MatchWildcard is also called with start
 * offsets and reports where the match ended.
 */
#include "lib_base/match.h"

#include <gtest/gtest.h>

namespace {

struct MatchCase {
    const char* text;
    const char* pattern;
    bool matches;
};

TEST(MatchTest, Wildcards) {
    // An empty pattern matches any text, including non-empty text. '?' needs one character, so it
    // fails on empty text, and "a?" fails on "abc" because the whole text must be used.
    const MatchCase cases[] = {
        {"ABC", "a*", true},
        {"abc", "?B?", true},
        {"abc", "a?", false},
        {"abc", "", true},
        {"", "", true},
        {"", "*", true},
        {"", "?", false},
        {"file.TXT", "*.txt", true},
        {"file.txt", "*.doc", false},
        {"a.b.c", "*.c", true},
        {"abc", "a*c", true},
        {"ac", "a*c", true},
        {"abcd", "a*c", false},
        {"\xE9t\xE9", "\xC9*", false}, // only ASCII letters fold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(c.matches, MatchWildcardText(c.text, c.pattern));
    }
    // end receives the text index where matching stopped. "ab*" from 0 stops at 2, "A?C" from
    // offset 2 in "xxabc" uses three characters and ends at 5, and an empty pattern from 1 ends at
    // 1.
    int end = -1;
    EXPECT_TRUE(MatchWildcard("abcdef", 0, "ab*", 0, &end));
    EXPECT_EQ(2, end); // a trailing '*' succeeds where it stands
    EXPECT_TRUE(MatchWildcard("xxabc", 2, "A?C", 0, &end));
    EXPECT_EQ(5, end);
    EXPECT_TRUE(MatchWildcard("abc", 1, "", 0, &end));
    EXPECT_EQ(1, end);
}

TEST(MatchTest, Like) {
    const MatchCase cases[] = {
        {"a%b", "a\\%b", true}, {"aXb", "a\\%b", false}, {"aXb", "a%b", true},
        {"ab", "a_", true},     {"AB", "a_", false},     {"a_", "a\\_", true},
        {"ax", "a\\_", false},  {"abc", "%c", true},     {"abc", "%", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(c.matches, MatchLike(c.text, 0, c.pattern, 0, nullptr));
    }
}

TEST(MatchTest, GlobWithSets) {
    // A '^' after the first position in a set excludes what follows it, so "[a-z^x]" rejects x and
    // accepts y. Escaped ']' and '-' are literals inside a set, so "[a\-z]" holds just a, '-' and
    // z.
    const MatchCase cases[] = {
        {"b", "[abc]", true},         {"d", "[abc]", false},
        {"m", "[a-z]", true},         {"M", "[a-z]", false},
        {"M", "[^a-z]", true},        {"m", "[^a-z]", false},
        {"x", "[a-z^x]", false},      {"y", "[a-z^x]", true},
        {"]", "[\\]]", true},         {"-", "[a\\-z]", true},
        {"b", "[a\\-z]", false},      {"a1", "[a-c][0-9]", true},
        {"a1x", "[a-c][0-9]", false}, // matching goes on after a set
        {"abc", "a[", false},         // an unclosed set matches nothing
        {"a*", "a\\*", true},         {"ab", "a\\*", false},
        {"Ab", "a?", false},          {"file1.c", "file[0-9].*", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(c.matches, MatchGlob(c.text, 0, c.pattern, 0, nullptr));
    }
}

} // namespace
