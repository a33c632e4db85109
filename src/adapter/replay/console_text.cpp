#include "adapter/replay/console_text.h"

#include "platform/console.h"
#include "platform/plain_text.h"

#include <QTextCodec>
#include <algorithm>
#include <cstdarg>
#include <optional>

namespace replay {

namespace {

bool IsUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const int length = platform::Utf8SequenceLength(p + i, bytes.size() - i);
        if (length == 0) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

// A recorded text's own line end is the line's; any other is shown.
std::string_view Unended(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return text;
}

// The line's end is added here: a line feed the text holds, a name's last one too, is shown.
void Write(std::string_view text) {
    const std::string line = platform::PlainText(text) + '\n';
    platform::ConsoleWrite(line.data(), line.size());
}

} // namespace

std::string ConsoleText(std::string_view recorded) {
    if (IsUtf8(recorded)) return platform::PlainText(recorded);
    const QString text = QTextCodec::codecForName("Windows-1252")
                             ->toUnicode(recorded.data(), static_cast<int>(recorded.size()));
    return platform::PlainText(text.toUtf8().toStdString());
}

void PrintConsole(const QString& text) { Write(text.toUtf8().toStdString()); }

void PrintConsoleName(std::string_view name) { Write(name); }

void PrintConsoleBytes(std::string_view recorded) {
    // The lines of the text's own format ("\nSQL Error: \n..."), CR LF among them, stay lines;
    // what each holds is made plain.
    std::string text;
    recorded = Unended(recorded);
    for (std::size_t at = 0;;) {
        const std::size_t end = std::min(recorded.find('\n', at), recorded.size());
        std::string_view line = recorded.substr(at, end - at);
        const bool crlf = end < recorded.size() && !line.empty() && line.back() == '\r';
        if (crlf) line.remove_suffix(1);
        text += ConsoleText(line);
        if (end == recorded.size()) break;
        text += crlf ? "\r\n" : "\n";
        at = end + 1;
    }
    text += '\n';
    platform::ConsoleWrite(text.data(), text.size());
}

void SayDiagnostic(std::FILE* out, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    const std::optional<std::string> text = platform::PlainLineV(format, arguments);
    va_end(arguments);
    const std::string line = text.value_or("(a diagnostic that could not be formatted)") + '\n';
    std::fwrite(line.data(), 1, line.size(), out);
}

} // namespace replay
