#include "lib_base/console.h"

#include "platform/console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

int ConsolePrintf(const char* format, ...) {
    if (format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        platform::ConsoleWrite(small, static_cast<std::size_t>(n));
    } else {
        std::string text(static_cast<std::size_t>(n), '\0');
        std::vsnprintf(&text[0], text.size() + 1, format, again);
        platform::ConsoleWrite(text.data(), text.size());
    }
    va_end(again);
    return n;
}
