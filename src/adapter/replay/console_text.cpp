#include "adapter/replay/console_text.h"

#include "platform/console.h"

#include <QTextCodec>

namespace replay {

namespace {

bool IsUtf8(std::string_view bytes) {
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.data(), static_cast<int>(bytes.size()),
                                                 &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

void Write(std::string text) {
    if (text.empty() || text.back() != '\n') text += '\n';
    platform::ConsoleWrite(text.data(), text.size());
}

} // namespace

std::string ConsoleText(std::string_view bytes) {
    if (IsUtf8(bytes)) return std::string(bytes);
    const QString text = QTextCodec::codecForName("Windows-1252")
                             ->toUnicode(bytes.data(), static_cast<int>(bytes.size()));
    return text.toUtf8().toStdString();
}

void PrintConsole(const QString& text) { Write(text.toUtf8().toStdString()); }

void PrintConsoleBytes(std::string_view bytes) { Write(ConsoleText(bytes)); }

} // namespace replay
