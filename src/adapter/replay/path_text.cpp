#include "adapter/replay/path_text.h"

#include "platform/locale_codeset.h"

#include <QFile>
#include <QTextCodec>

#include <string>

namespace replay {

namespace {

// The encoding of the user's locale, worked out once for import and launch alike, so that the
// launch looks an archive up by the very key its import wrote. The process's own locale plays no
// part (the launch keeps the C locale): the environment names it (platform/locale_codeset.h).
QTextCodec* LocalePathCodec() {
    const std::string codeset = platform::LocaleCodeset();
    // ASCII (the C locale's "ANSI_X3.4-1968") gives no meaning to the other bytes: the system's
    // file names are UTF-8 then.
    const bool ascii = codeset.empty() || codeset == "ANSI_X3.4-1968" ||
                       codeset.find("ASCII") != std::string::npos;
    QTextCodec* codec = ascii ? nullptr : QTextCodec::codecForName(codeset.c_str());
    if (codec != nullptr && codec->mibEnum() == 3) codec = nullptr;
    return codec != nullptr ? codec : QTextCodec::codecForName("UTF-8");
}

QTextCodec* PathCodec() {
    static QTextCodec* const codec = LocalePathCodec();
    return codec;
}

} // namespace

QString PathText(const QString& qtPath) { return PathCodec()->toUnicode(QFile::encodeName(qtPath)); }

QString QtPath(const QString& text) { return QFile::decodeName(PathCodec()->fromUnicode(text)); }

} // namespace replay
