/*
 * One recursive matcher serves all three dialects, which differ only in their wildcard characters,
 * case folding, escapes and character sets. Each public entry goes through Start, which settles
 * null and empty patterns, and then Match walks pattern and text together, recursing only at a run
 * wildcard to try each run length.
 */
#include "lib_base/match.h"

namespace {

enum class Dialect { Wildcard, Like, Glob };

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// A character set starting after its '[' at p. On return p is just past its ']'; false when the
// set is not closed.
bool MatchSet(const char* pattern, int& p, char c, bool& matched) {
    bool listedIn = false;  // c is among the items before any '^'
    bool anyIn = false;     // there are such items
    bool listedOut = false; // c is among the negated items
    bool negating = false;
    while (pattern[p] != '\0' && pattern[p] != ']') {
        if (pattern[p] == '^') {
            negating = !negating;
            ++p;
            continue;
        }
        if (pattern[p] == '\\' && pattern[p + 1] != '\0') ++p;
        char low = pattern[p++];
        char high = low;
        // A '-' before ']' or the end is not a range mark; it is read as an item on the next pass,
        // so [a-] lists 'a' and '-'.
        if (pattern[p] == '-' && pattern[p + 1] != '\0' && pattern[p + 1] != ']') {
            ++p;
            if (pattern[p] == '\\' && pattern[p + 1] != '\0') ++p;
            high = pattern[p++];
        }
        // Comparing as unsigned keeps ranges over bytes above 127 in byte order.
        const unsigned char u = static_cast<unsigned char>(c);
        const bool hit =
            u >= static_cast<unsigned char>(low) && u <= static_cast<unsigned char>(high);
        if (negating) {
            listedOut = listedOut || hit;
        } else {
            anyIn = true;
            listedIn = listedIn || hit;
        }
    }
    if (pattern[p] != ']') return false;
    ++p;
    // Example: [a-z^q] against 'q' sets both listedIn and listedOut, so no match; [^x] has no
    // plain items, so anyIn is false and every character but 'x' matches.
    matched = (!anyIn || listedIn) && !listedOut;
    return true;
}

bool Match(Dialect d, const char* text, int t, const char* pattern, int p, int* end) {
    // A null text is matched as the empty string.
    if (text == nullptr) text = "";
    const char many = d == Dialect::Like ? '%' : '*';
    const char one = d == Dialect::Like ? '_' : '?';
    for (;;) {
        if (pattern[p] == '\0') {
            if (text[t] != '\0') return false;
            if (end != nullptr) *end = t;
            return true;
        }
        const char pc = pattern[p];
        if (pc == many) {
            // A trailing run wildcard accepts the rest without consuming it: *end is t, so "ab*"
            // against "abcd" reports 2.
            if (pattern[p + 1] == '\0') {
                if (end != nullptr) *end = t;
                return true;
            }
            // Tries the shortest run first; the first start position from which the rest of the
            // pattern matches wins.
            for (int i = t; text[i] != '\0'; ++i)
                if (Match(d, text, i, pattern, p + 1, end)) return true;
            return false;
        }
        if (text[t] == '\0') return false;
        if (pc == one) {
            ++p;
            ++t;
            continue;
        }
        if (d == Dialect::Glob && pc == '[') {
            int q = p + 1;
            bool matched = false;
            if (!MatchSet(pattern, q, text[t], matched) || !matched) return false;
            p = q;
            ++t;
            continue;
        }
        char literal = pc;
        // Wildcard has no escape: a backslash there is compared as an ordinary character.
        if (d != Dialect::Wildcard && pc == '\\' && pattern[p + 1] != '\0') literal = pattern[++p];
        const bool same = d == Dialect::Wildcard ? UpperAscii(literal) == UpperAscii(text[t])
                                                 : literal == text[t];
        if (!same) return false;
        ++p;
        ++t;
    }
}

} // namespace

namespace {

// An empty pattern matches any text where it stands.
bool Start(Dialect d, const char* text, int t, const char* pattern, int p, int* end) {
    if (pattern == nullptr || pattern[p] == '\0') {
        if (end != nullptr) *end = t;
        return true;
    }
    return Match(d, text, t, pattern, p, end);
}

} // namespace

bool MatchWildcardText(const char* text, const char* pattern) {
    return MatchWildcard(text, 0, pattern, 0, nullptr);
}

bool MatchWildcard(const char* text, int textPosition, const char* pattern, int patternPosition,
                   int* end) {
    return Start(Dialect::Wildcard, text, textPosition, pattern, patternPosition, end);
}

bool MatchLike(const char* text, int textPosition, const char* pattern, int patternPosition,
               int* end) {
    return Start(Dialect::Like, text, textPosition, pattern, patternPosition, end);
}

bool MatchGlob(const char* text, int textPosition, const char* pattern, int patternPosition,
               int* end) {
    return Start(Dialect::Glob, text, textPosition, pattern, patternPosition, end);
}
