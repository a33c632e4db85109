/*
 * Formats printf-style text into a string and hands it to the platform console writer.
 */
#include "lib_base/console.h"

#include "platform/console.h"
#include "platform/format.h"

#include <cstdarg>
#include <cstdio>
#include <string>

int ConsolePrintf(const char* format, ...) {
    if (format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    const std::optional<std::string> text = platform::FormatV(format, args);
    va_end(args);
    // A null format or failed formatting returns -1 and writes nothing.
    if (!text) return -1;
    platform::ConsoleWrite(text->data(), text->size());
    return static_cast<int>(text->size());
}
