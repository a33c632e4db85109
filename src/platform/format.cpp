#include "platform/format.h"

#include <cstdio>

namespace platform {

std::optional<std::string> FormatV(const char* format, va_list args) {
    // Most texts fit the stack buffer: one pass, one copy. A longer one is measured by that pass
    // and written again, at its length, from a copy of the arguments.
    va_list again;
    va_copy(again, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::optional<std::string> text;
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof small) {
        text.emplace(small, static_cast<std::size_t>(n));
    } else if (n >= 0) {
        text.emplace(static_cast<std::size_t>(n), '\0');
        std::vsnprintf(&(*text)[0], text->size() + 1, format, again);
    }
    va_end(again);
    return text;
}

} // namespace platform
