// Paths between file names (bytes) and the map's text: a name that is text in the locale's
// encoding is kept as that text, and any other byte as a lone surrogate, so that no two names
// share a text and each text gives back its own bytes.
#include "adapter/replay/path_text.h"

#include <QString>

#include <set>

#include <gtest/gtest.h>

namespace {

using replay::BytesOfText;
using replay::TextOfBytes;

QString Units(std::initializer_list<ushort> units) {
    QString text;
    for (const ushort u : units)
        text += QChar(u);
    return text;
}

TEST(PathTextTest, EachNameKeepsItsOwnTextAndGetsItsBytesBack) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* codeset;
        QString text;
    };
    const Case cases[] = {
        {"ASCII", "/tmp/rec.orxreplay", "UTF-8", "/tmp/rec.orxreplay"},
        {"UTF-8", "/tmp/gravação", "UTF-8", QString::fromUtf8("/tmp/gravação")},
        {"a name written in Latin-1", "rec\xe7", "UTF-8", "rec" + Units({0xDCE7})},
        {"the C locale reads names as UTF-8", "rec\xe9", "ANSI_X3.4-1968", "rec" + Units({0xDCE9})},
        {"a sequence cut short", "a\xc3", "UTF-8", "a" + Units({0xDCC3})},
        {"an overlong slash", "\xc0\xaf", "UTF-8", Units({0xDCC0, 0xDCAF})},
        {"an encoded surrogate", "\xed\xa0\x80", "UTF-8", Units({0xDCED, 0xDCA0, 0xDC80})},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "UTF-8", Units({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        {"a character beyond the plane", "\xf0\x9f\x98\x80", "UTF-8", Units({0xD83D, 0xDE00})},
        {"U+FFFD itself", "\xef\xbf\xbd", "UTF-8", Units({0xFFFD})},
        {"a Latin-1 locale", "caf\xe9", "ISO-8859-1", QString::fromUtf8("café")},
    };
    std::set<QString> texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = TextOfBytes(c.bytes, c.codeset);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(BytesOfText(text, c.codeset), c.bytes);
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), std::size(cases));
    // Names that differ only in bytes that are not text keep apart.
    EXPECT_NE(TextOfBytes("rec\xe7", "UTF-8"), TextOfBytes("rec\xe9", "UTF-8"));
}

} // namespace
