/*
 * Formats socket trace text, either a timestamped header line or a hex dump, and hands it to the
 * shared log as one record with its trailing newlines removed.
 */
#include "lib_base/sockets.h"
#include "platform/log.h"

#include <cstdio>
#include <string_view>

tString SocketTraceLine(const platform::LocalTime& time, std::uint32_t thread, int mode,
                        const char* text) {
    char stamp[32];
    // The stamp is a two-digit year, month and day, then the time; the millisecond follows
    // unpadded, so 7 ms prints as ".7".
    std::snprintf(stamp, sizeof stamp, "%02d%02d%02d %02d:%02d:%02d", time.year % 100, time.month,
                  time.day, time.hour, time.minute, time.second);
    tString line;
    line.sprintf("[%s.%d][Thread %u][SOCKET] %s %i %s", stamp, time.millisecond, thread, "Mode",
                 mode, text != nullptr ? text : "");
    return line;
}

// Sixteen bytes per row; a short last row is padded by three blanks per missing byte so its
// bracketed column lines up: 20 bytes give rows of 16 and 4, the second padded by 36 blanks. Bytes
// below 32 show as '_', and an empty input gives just "\n".
tString HexDumpText(const char* data, int length) {
    tString text;
    char cell[4];
    for (int row = 0; row < length; row += 16) {
        const int n = length - row < 16 ? length - row : 16;
        for (int i = 0; i < n; ++i) {
            std::snprintf(cell, sizeof cell, "%02X ", static_cast<unsigned char>(data[row + i]));
            text.AppendChars(cell);
        }
        text.AppendRepeat(' ', 3 * (16 - n));
        text.PushChar('[');
        for (int i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(data[row + i]);
            text.PushChar(c >= 32 ? static_cast<char>(c) : '_');
        }
        text.AppendChars("]\n");
    }
    text.PushChar('\n');
    return text;
}

void HexDump(const char* data, int length) {
    WriteSocketTrace(HexDumpText(data, length));
}

void WriteSocketTrace(const tString& text) {
    // One log record per trace; the log ends its records itself.
    std::string_view view(text.c_str(), static_cast<std::size_t>(text.Length()));
    while (!view.empty() && view.back() == '\n')
        view.remove_suffix(1);
    nexlog::Write(nexlog::Verbosity_INFO, "sockets", 0, view);
}
