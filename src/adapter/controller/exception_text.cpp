/*
 * Turns the server's exception report, read from a memory stream, into text: the message on its
 * own line, then one line per frame as function - source(line), with the parameters added when
 * they are not blank.
 */
#include "adapter/controller/exception_text.h"

#include "lib_base/memstream.h"

QString ExceptionText(TMemoryStream& s) {
    QString text;
    // With fewer than four bytes left there is not even the leading Int32, so the text stays
    // empty.
    if (s.Remaining() < 4) return text;
    s.ReadYBInt(-1, false);
    text = QString::fromLocal8Bit(s.ReadYBString(-1, false).c_str()) + QLatin1Char('\n');
    const int count = s.Remaining() >= 4 ? s.ReadYBInt(-1, false) : 0;
    // A frame is read only while four bytes remain, so a report shorter than its count ends the
    // list early.
    for (int i = 0; i < count && s.Remaining() >= 4; ++i) {
        const int line = s.ReadYBInt(-1, false);
        const QString a = QString::fromLocal8Bit(s.ReadYBString(-1, false).c_str());
        const QString b = QString::fromLocal8Bit(s.ReadYBString(-1, false).c_str());
        tString p = s.ReadYBString(-1, false);
        text += a + QLatin1String(" - ") + b + QLatin1Char('(') + QString::number(line) +
                QLatin1Char(')');
        if (!p.IsBlank()) {
            text += QLatin1String(" - Params: ") + QString::fromLocal8Bit(p.c_str()) +
                    QLatin1String(" )");
        }
        text += QLatin1Char('\n');
    }
    return text;
}
