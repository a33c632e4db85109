// The user's interface language, in place of the Windows call that gives its language id: the
// program only tells Spanish and Portuguese from everything else, which is English.
#pragma once

#include <cstdint>

namespace platform {

// Primary language ids (the low byte of a Windows language id).
constexpr std::uint8_t kLanguageEnglish = 0x09;
constexpr std::uint8_t kLanguageSpanish = 0x0A;
constexpr std::uint8_t kLanguagePortuguese = 0x16;

// From the first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that is set and not empty: a value
// starting "es" is Spanish, "pt" Portuguese (pt_BR and pt_PT alike), anything else English.
std::uint8_t UserInterfaceLanguage();

// The same decision over a lookup in place of the environment.
std::uint8_t UserInterfaceLanguage(const char* (*lookup)(const char* name));

} // namespace platform
