#include "adapter/replay/path_text.h"

#include "platform/locale_codeset.h"
#include "platform/plain_text.h"

#include <QFile>
#include <QTextCodec>

#include <string>

namespace replay {

namespace {

constexpr ushort kEscapeBase = 0xDC00; // byte b (0x80 and above) reads as U+DC00 + b

// The codec of a codeset; null for UTF-8, which is read here byte by byte. ASCII (the C locale's
// "ANSI_X3.4-1968") gives no meaning to the other bytes: the system's file names are UTF-8 then.
QTextCodec* CodecOf(const std::string& codeset) {
    const bool ascii = codeset.empty() || codeset == "ANSI_X3.4-1968" ||
                       codeset.find("ASCII") != std::string::npos;
    QTextCodec* codec = ascii ? nullptr : QTextCodec::codecForName(codeset.c_str());
    constexpr int kUsAscii = 3;
    constexpr int kUtf8 = 106;
    if (codec != nullptr && (codec->mibEnum() == kUsAscii || codec->mibEnum() == kUtf8))
        codec = nullptr;
    return codec;
}

// The encoding of the user's locale, worked out once for import and launch alike, so that the
// launch looks an archive up by the very key its import wrote. The process's own locale plays no
// part (the launch keeps the C locale): the environment names it (platform/locale_codeset.h).
QTextCodec* PathCodec() {
    static QTextCodec* const codec = CodecOf(platform::LocaleCodeset());
    return codec;
}

QString Escaped(unsigned char byte) { return QString(QChar(ushort(kEscapeBase + byte))); }

QString DecodeUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int n = bytes.size();
    QString text;
    int run = 0; // the start of the valid bytes not yet decoded
    for (int i = 0; i < n;) {
        const int length = platform::Utf8SequenceLength(p + i, static_cast<std::size_t>(n - i));
        if (length > 0) {
            i += length;
            continue;
        }
        text += QString::fromUtf8(bytes.constData() + run, i - run);
        text += Escaped(p[i]);
        run = ++i;
    }
    return text + QString::fromUtf8(bytes.constData() + run, n - run);
}

QString Decode(const QByteArray& bytes, QTextCodec* codec) {
    if (codec == nullptr) return DecodeUtf8(bytes);
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars == 0 && state.remainingChars == 0 && codec->fromUnicode(text) == bytes)
        return text;
    // A codec tells no byte offsets of what it could not read: every byte beyond ASCII is kept
    // as itself.
    QString escaped;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        escaped += byte < 0x80 ? QString(QChar(ushort(byte))) : Escaped(byte);
    }
    return escaped;
}

QByteArray Encode(const QString& text, QTextCodec* codec) {
    QByteArray bytes;
    int run = 0; // the start of the characters not yet encoded
    const auto flush = [&](int end) {
        const QString part = text.mid(run, end - run);
        bytes += codec != nullptr ? codec->fromUnicode(part) : part.toUtf8();
    };
    for (int i = 0; i < text.size(); ++i) {
        const ushort unit = text.at(i).unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        if (unit < kEscapeBase + 0x80 || unit > kEscapeBase + 0xFF) continue;
        flush(i);
        bytes += static_cast<char>(unit - kEscapeBase);
        run = i + 1;
    }
    flush(text.size());
    return bytes;
}

} // namespace

QString PathText(const QString& qtPath) { return Decode(QFile::encodeName(qtPath), PathCodec()); }

QString QtPath(const QString& text) { return QFile::decodeName(Encode(text, PathCodec())); }

QString TextOfBytes(const QByteArray& bytes, const char* codeset) {
    return Decode(bytes, CodecOf(codeset != nullptr ? codeset : ""));
}

QByteArray BytesOfText(const QString& text, const char* codeset) {
    return Encode(text, CodecOf(codeset != nullptr ? codeset : ""));
}

} // namespace replay
