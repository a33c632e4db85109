/*
 * Checks which interface language a fake environment yields. Each case loads g_env, and
 * UserInterfaceLanguage reads it through Lookup, so the real process environment is never touched.
 */
#include "platform/ui_language.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

std::map<std::string, std::string> g_env;

// Stands in for getenv: an unset name gives null, which is kept distinct from a variable set to an
// empty string.
const char* Lookup(const char* name) {
    const auto it = g_env.find(name);
    return it == g_env.end() ? nullptr : it->second.c_str();
}

TEST(UserInterfaceLanguageTest, FirstSetVariableDecides) {
    struct Case {
        std::map<std::string, std::string> env;
        std::uint8_t language;
    };
    // Locales other than Portuguese or Spanish give English. An empty LANGUAGE is passed over, so
    // LC_ALL decides.
    const Case cases[] = {
        {{}, platform::kLanguageEnglish},
        {{{"LANG", "C.UTF-8"}}, platform::kLanguageEnglish},
        {{{"LANG", "pt_BR.UTF-8"}}, platform::kLanguagePortuguese},
        {{{"LANG", "pt_PT"}}, platform::kLanguagePortuguese},
        {{{"LANG", "es_AR.UTF-8"}}, platform::kLanguageSpanish},
        {{{"LANG", "fr_FR"}}, platform::kLanguageEnglish},
        {{{"LANG", "ca_ES"}}, platform::kLanguageEnglish},
        {{{"LANGUAGE", "pt:en"}, {"LANG", "es_ES"}}, platform::kLanguagePortuguese},
        {{{"LANGUAGE", ""}, {"LC_ALL", "es_ES"}, {"LANG", "pt_BR"}}, platform::kLanguageSpanish},
        {{{"LC_MESSAGES", "en_GB"}, {"LANG", "pt_BR"}}, platform::kLanguageEnglish},
    };
    for (const auto& c : cases) {
        // Replacing the whole map keeps one case's variables from leaking into the next.
        g_env = c.env;
        EXPECT_EQ(platform::UserInterfaceLanguage(&Lookup), c.language)
            << (c.env.empty() ? "" : c.env.begin()->second);
    }
}

} // namespace
