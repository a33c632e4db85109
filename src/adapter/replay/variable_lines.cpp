/*
 * Cuts the fields of the log's variable lines out at fixed offsets from a located start. The
 * anonymous helpers find where the "name (t) (d) =" or block layout begins by trying each "(" in
 * turn. Each public parser then reads name, type letter, scope digit and value text at set
 * distances from that start, or from the first "(" or "->" it finds. Every scope digit goes
 * through ScopeAt, so a scope outside 1..9 becomes 4. InferType gives a type letter to value text
 * that carries none.
 */
#include "adapter/replay/variable_lines.h"

#include "adapter/replay/log_text.h"

#include <QString>

namespace replay {

namespace {

int Size(std::string_view s) { return static_cast<int>(s.size()); }

// An index outside the text reads as 0 instead of touching memory past either end, so the pattern
// checks can probe ahead freely.
unsigned char At(std::string_view s, int i) {
    return i >= 0 && i < Size(s) ? static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) : 0;
}

bool Is(std::string_view s, int i, char c) { return i >= 0 && i < Size(s) && s[static_cast<std::size_t>(i)] == c; }

int SkipSpaces(std::string_view s, int i) {
    while (i < Size(s) && IsQtSpace(At(s, i)))
        ++i;
    return i;
}

int SkipWord(std::string_view s, int i) {
    while (i < Size(s) && IsQtWord(At(s, i)))
        ++i;
    return i;
}

// "\s\(\w\)\s\(\d\)\s\=\s": the first position, or -1.
int FindVariablePattern(std::string_view s) {
    // Each "(" is tried as the type's opening parenthesis, with g the blank before it. For "x (N)
    // (4) = 5" the match is g=1: 'N' at 3, ')' at 4, '4' at 7, '=' at 10, and a blank at 11.
    for (int i = IndexOf(s, '('); i >= 1; i = IndexOf(s, '(', i + 1)) {
        const int g = i - 1;
        if (IsQtSpace(At(s, g)) && IsQtWord(At(s, g + 2)) && Is(s, g + 3, ')') &&
            IsQtSpace(At(s, g + 4)) && Is(s, g + 5, '(') && IsDigit(At(s, g + 6)) &&
            Is(s, g + 7, ')') && IsQtSpace(At(s, g + 8)) && Is(s, g + 9, '=') &&
            IsQtSpace(At(s, g + 10)))
            return g;
    }
    return -1;
}

// "\s\(\w\)\s*\(\d\).*->": the first position, or -1.
int FindBlockPattern(std::string_view s) {
    // The match must end, with the scope's ")", at or before the last "->". Unlike the variable
    // layout, any number of blanks may separate the type and scope parentheses.
    const int arrow = LastIndexOf(s, "->");
    if (arrow < 0) return -1;
    for (int i = IndexOf(s, '('); i >= 1; i = IndexOf(s, '(', i + 1)) {
        const int l = i - 1;
        if (!IsQtSpace(At(s, l)) || !IsQtWord(At(s, l + 2)) || !Is(s, l + 3, ')')) continue;
        const int k = SkipSpaces(s, l + 4);
        if (Is(s, k, '(') && IsDigit(At(s, k + 1)) && Is(s, k + 2, ')') && arrow >= k + 3)
            return l;
    }
    return -1;
}

} // namespace

// Anything outside 1..9, 0 included, becomes the local scope 4.
int ScopeAt(std::string_view line, int position) {
    const int scope = ToInt(Mid(line, position, 1));
    return scope >= 1 && scope <= 9 ? scope : 4;
}

// For "x (N) (4) = 5": name "x", type Mid(line,3,1)="N", scope from position 7, and value the
// trimmed text from position 12, "5".
VariableLine ParseVariableLine(std::string_view line) {
    VariableLine parsed;
    const int g = FindVariablePattern(line);
    parsed.name = Left(line, g);
    parsed.type = Mid(line, g + 2, 1);
    parsed.scope = ScopeAt(line, g + 6);
    parsed.value = Trimmed(Mid(line, g + 11));
    return parsed;
}

// "[E]@" must be tested before "[E]", which is also a prefix of it. For "[E]arr (A) (2)" p=7, so
// the key is Mid(3,3)="arr", without the blank before "(", and the scope digit is at p+5=12.
ValueReference ParseValueReference(std::string_view value) {
    ValueReference reference;
    const int p = IndexOf(value, '(');
    if (StartsWith(value, "[E]@")) {
        reference.kind = ValueReference::OpenMoment;
        reference.key = Trimmed(p == -1 ? Mid(value, 4) : Mid(value, 4, p - 4));
    } else if (StartsWith(value, "[E]")) {
        reference.kind = ValueReference::Container;
        reference.key = p == -1 ? Mid(value, 3) : Mid(value, 3, p - 4);
        reference.scope = ScopeAt(value, p + 5);
    }
    return reference;
}

// For "a (A) (1)[2] -> N (x) [5]": l=1, name "a", scope at 7, arrow at 13. The "[2]" from l+8 is
// appended, giving name "a[2]" and level 1. r is "N (x) [5]", so the type is "N" and the value is
// "5". '[' is tested before ':' for the level. An object's level is then recounted from the ':' in
// the whole name.
BlockLine ParseBlockLine(std::string_view line) {
    BlockLine parsed;
    const int l = FindBlockPattern(line);
    parsed.name.assign(Trimmed(Left(line, l)));
    parsed.scope = ScopeAt(line, l + 6);
    const int a = IndexOf(line, "->");
    const std::string_view f = Left(line, a);
    if (Contains(f, '[')) {
        parsed.name.append(Mid(line, l + 8, (a - 1) - (l + 8)));
        parsed.level = Count(f, '[');
    } else if (Contains(f, ':')) {
        parsed.name.append(Mid(line, l + 8, (a - 1) - (l + 8)));
        parsed.level = Count(f, ':');
    }
    const std::string_view r = Mid(line, a + 3);
    const int p = IndexOf(r, '(');
    parsed.type.assign(Left(r, p - 1));
    const std::string_view size = Mid(r, p + 1, IndexOf(r, ')') - p - 1);
    if (parsed.type == "ARRAY") {
        parsed.type = "A";
        parsed.value.assign("{ size=").append(size).append(" }");
    } else if (parsed.type == "OBJECT") {
        parsed.type = "O";
        parsed.value.assign("[ size=").append(size).append(" ]");
        parsed.level = Count(parsed.name, ':');
    } else {
        const int open = IndexOf(r, '[');
        parsed.value.assign(Mid(r, open + 1, LastIndexOf(r, ']') - open - 1));
    }
    return parsed;
}

// Only word characters may stand between the tag and '='. After '=', blanks, an optional word and
// blanks must lead to "(" followed by 'A' or 'O'.
bool IsAaddHeader(std::string_view line) {
    for (int i = IndexOf(line, "<AADD>"); i >= 0; i = IndexOf(line, "<AADD>", i + 1)) {
        int k = SkipSpaces(line, SkipWord(line, i + 6));
        if (!Is(line, k, '=')) continue;
        k = SkipSpaces(line, SkipWord(line, SkipSpaces(line, k + 1)));
        if (Is(line, k, '(') && (Is(line, k + 1, 'A') || Is(line, k + 1, 'O'))) return true;
    }
    return false;
}

AaddHeader ParseAaddHeader(std::string_view line) {
    AaddHeader parsed;
    const int e = IndexOf(line, '=', 5);
    // The path runs from just after the six-character tag to the character before the blank that
    // precedes '='.
    parsed.path = Trimmed(Mid(line, 6, e - 7));
    parsed.level = Count(parsed.path, '[');
    const int p = IndexOf(line, '(', e + 1);
    parsed.type = Mid(line, p + 1, 1);
    const int a = IndexOf(line, "->", p + 6);
    const std::string_view r = Mid(line, a + 2);
    const int open = IndexOf(r, '(');
    parsed.value.assign("{ size=")
        .append(Mid(r, open + 1, IndexOf(r, ')', open) - open - 1))
        .append(" }");
    const int scope = ToInt(Mid(line, p + 5, a - p - 8));
    parsed.scope = scope >= 1 && scope <= 9 ? scope : 4;
    return parsed;
}

// The value runs from the first '[' after the arrow up to, but not including, the line's last
// character.
AaddElement ParseAaddElement(std::string_view line) {
    AaddElement parsed;
    const int a = IndexOf(line, "->");
    parsed.type = Mid(line, a + 3, 1);
    const std::string_view tail = Mid(line, a);
    const int open = IndexOf(tail, '[');
    parsed.value = Mid(tail, open + 1, (Size(tail) - 1) - (open + 1));
    return parsed;
}

// The name lies between the first '>', which closes the tag, and the first "(", trimmed.
OutScopeLine ParseOutScopeLine(std::string_view line) {
    OutScopeLine parsed;
    const int close = IndexOf(line, '>');
    const int p = IndexOf(line, '(');
    parsed.name = Trimmed(Mid(line, close + 1, p - close - 1));
    parsed.scope = ScopeAt(line, p + 5);
    return parsed;
}

bool ParseReturnReference(std::string_view line, std::string_view* name) {
    // Position 8 skips the eight characters of "<RETURN>". The name stops one character before
    // "(", dropping the blank.
    const std::string_view t = Trimmed(Mid(line, 8));
    if (!StartsWith(t, "[E]")) return false;
    *name = Mid(t, 3, IndexOf(t, '(') - 4);
    return true;
}

ReturnedLine ParseReturnedLine(std::string_view line) {
    ReturnedLine parsed;
    const int g = IndexOf(line, '(');
    parsed.scope = ScopeAt(line, g + 5);
    parsed.name = Left(line, g - 1);
    return parsed;
}

std::string_view InferType(std::string_view value) {
    if (value.empty()) return "U";
    if (StartsWith(value, "\"") || (StartsWith(value, "{") && value.back() == '}')) return "C";
    const QString text = QString::fromLatin1(value.data(), Size(value)).toUpper();
    if (text == QLatin1String("NIL")) return "U";
    if (text == QLatin1String(".T.") || text == QLatin1String(".F.")) return "L";
    bool ok = false;
    text.toInt(&ok);
    if (ok) return "N";
    text.toDouble(&ok);
    return ok ? "F" : "C";
}

} // namespace replay
