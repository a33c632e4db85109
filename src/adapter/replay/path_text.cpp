#include "adapter/replay/path_text.h"

#include "platform/locale_codeset.h"

#include <QFile>
#include <QTextCodec>

#include <atomic>
#include <string>

namespace replay {

namespace {

std::atomic<QTextCodec*> gPathCodec{nullptr};

QTextCodec* PathCodec() {
    QTextCodec* codec = gPathCodec.load(std::memory_order_acquire);
    return codec != nullptr ? codec : QTextCodec::codecForName("UTF-8");
}

} // namespace

void UseLocalePathEncoding() {
    const std::string codeset = platform::LocaleCodeset();
    // ASCII (the C locale's "ANSI_X3.4-1968") gives no meaning to the other bytes: the system's
    // file names are UTF-8 then.
    const bool ascii = codeset.empty() || codeset == "ANSI_X3.4-1968" ||
                       codeset.find("ASCII") != std::string::npos;
    QTextCodec* codec = ascii ? nullptr : QTextCodec::codecForName(codeset.c_str());
    if (codec != nullptr && codec->mibEnum() == 3) codec = nullptr;
    gPathCodec.store(codec, std::memory_order_release);
}

QString PathText(const QString& qtPath) { return PathCodec()->toUnicode(QFile::encodeName(qtPath)); }

QString QtPath(const QString& text) { return QFile::decodeName(PathCodec()->fromUnicode(text)); }

} // namespace replay
