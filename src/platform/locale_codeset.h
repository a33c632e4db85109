// The character encoding of the user's locale (LC_ALL, LC_CTYPE, LANG), which names the bytes of
// file names and command-line arguments, read without changing the process's own locale.
#pragma once

#include <string>

namespace platform {

// The codeset name the C library gives for the environment's locale ("UTF-8", "ISO-8859-1",
// "ANSI_X3.4-1968" for the C locale); empty when the locale cannot be loaded.
std::string LocaleCodeset();

} // namespace platform
