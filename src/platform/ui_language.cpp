/*
 * Chooses one of three language ids from the locale environment variables; the lookup overload
 * makes the same choice over any source.
 */
#include "platform/ui_language.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace platform {

std::uint8_t UserInterfaceLanguage() {
    return UserInterfaceLanguage([](const char* name) -> const char* { return std::getenv(name); });
}

std::uint8_t UserInterfaceLanguage(const char* (*lookup)(const char* name)) {
    // The order in which gettext consults them.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = lookup(name);
        // Only the first set, non-empty variable decides: LANGUAGE=fr with LANG=es_ES gives
        // English.
        if (value == nullptr || *value == '\0') continue;
        if (std::strncmp(value, "es", 2) == 0) return kLanguageSpanish;
        if (std::strncmp(value, "pt", 2) == 0) return kLanguagePortuguese;
        return kLanguageEnglish;
    }
    return kLanguageEnglish;
}

} // namespace platform
