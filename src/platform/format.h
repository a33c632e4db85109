// printf-style formatting into a string of any length: the one place that measures a format's
// result with vsnprintf and writes it (the logger, the console, the socket trace and the PKCS#11
// front format through it).
#pragma once

#include <cstdarg>
#include <optional>
#include <string>

namespace platform {

// The text of format with args; nullopt when vsnprintf cannot write it (a bad format or
// argument). args is used up: the caller only ends it (va_end).
std::optional<std::string> FormatV(const char* format, va_list args);

} // namespace platform
