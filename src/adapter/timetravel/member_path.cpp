/*
 * Splits a member path the user typed into its root name and its element and member steps, each
 * step kept as written, so that "aPedidos[1]:aItens[3]" gives root "aPedidos" and steps "[1]",
 * ":aItens", "[3]".
 */
#include "adapter/timetravel/member_path.h"

namespace timetravel {

namespace {

bool IsNameStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_');
}
bool IsNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The end of the name starting at i, or i when there is none.
int NameEnd(const QString& text, int i) {
    if (i >= text.size() || !IsNameStart(text.at(i))) return i;
    ++i;
    while (i < text.size() && IsNameChar(text.at(i)))
        ++i;
    return i;
}

} // namespace

// Outer blanks are trimmed, but a blank inside matches no branch and fails the parse; path is
// written only when the whole text parses.
bool ParseMemberPath(const QString& text, MemberPath* path) {
    const QString t = text.trimmed();
    int i = NameEnd(t, 0);
    if (i == 0) return false;
    MemberPath parsed;
    parsed.root = t.left(i);
    while (i < t.size()) {
        const int start = i;
        if (t.at(i) == QLatin1Char('[')) {
            ++i;
            while (i < t.size() && t.at(i).isDigit())
                ++i;
            // Fails on "[]", on "[12" at the end of the text and on "[1a]".
            if (i == start + 1 || i >= t.size() || t.at(i) != QLatin1Char(']')) return false;
            ++i;
        } else if (t.at(i) == QLatin1Char(':')) {
            const int end = NameEnd(t, i + 1);
            if (end == i + 1) return false;
            i = end;
        } else {
            return false;
        }
        parsed.members.append(t.mid(start, i - start));
    }
    *path = parsed;
    return true;
}

} // namespace timetravel
