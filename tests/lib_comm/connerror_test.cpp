/*
 * Checks ConnErrorText, which maps an error code and a UI language id to a fixed message, and
 * tConnnErrorException, which keeps its code, file and line, takes its text in the language found
 * in the environment, and logs one warning line when built.
 */
#include "lib_comm/connerror.h"
#include "platform/threads.h"
#include "platform/ui_language.h"
#include "support/log_capture.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

// Short names for the three language ids that have texts of their own.
constexpr std::uint8_t kEn = platform::kLanguageEnglish;
constexpr std::uint8_t kEs = platform::kLanguageSpanish;
constexpr std::uint8_t kPt = platform::kLanguagePortuguese;

TEST(ConnErrorTextTest, TextsByCodeAndLanguage) {
    struct Case {
        int code;
        std::uint8_t language;
        const char* text;
    };
    // Codes 0, -1, 13, 14 and 20 show that a code without an entry yields that language's
    // "Undefined" message.
    const Case cases[] = {
        {8, kEn, "Communication error: Sync error"},
        {8, kEs, "Error de comunicacion: Error de sincronizacion"},
        {8, kPt, "Erro de comunicacao: Erro de sincronismo"},
        {3, kEs, "Error de comunicacion: Vesion incompatible"},
        {7, kEs, "Error de comunicacion: El sistema operativo no est\xe1 soportado"},
        {10, kEn, "Communication error: Error connecting"},
        {16, kEn, "Disconnection by inactivity"},
        {17, kPt,
         "Erro de comunicacao: Valdane Server n\xe3o retornou dados v\xe1lidos no tempo minimo de "
         "espera (TIMEOUT)."},
        {19, kPt,
         "Desconexao for\xe7"
         "ada pelo servidor"},
        {13, kEn, "Communication error: Undefined"},
        {14, kEs, "Error de comunicacion: Indefinido"},
        {13, kPt, "Erro de comunicacao: Indefinido"},
        {0, kEn, "Communication error: Undefined"},
        {-1, kEn, "Communication error: Undefined"},
        {20, kEn, "Communication error: Undefined"},
        {8, 0x0C, "Communication error: Sync error"}, // French falls back to English
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(ConnErrorText(c.code, c.language), c.text) << c.code << "/" << int(c.language);
    }
}

TEST(ConnErrorTextTest, SixteenCodesHaveTextsInEveryLanguage) {
    for (std::uint8_t language : {kEn, kEs, kPt}) {
        // Takes the text for -1 as the fallback and counts every code from -200 to 199 whose text
        // differs from it.
        const std::string undefined = ConnErrorText(-1, language);
        int defined = 0;
        for (int code = -200; code < 200; ++code) {
            if (undefined != ConnErrorText(code, language)) ++defined;
        }
        EXPECT_EQ(defined, 16) << int(language); // 2 to 12 and 15 to 19
    }
}

TEST(ConnErrorExceptionTest, TakesTheLanguageFromTheEnvironmentAndLogsOneLine) {
    // These variables take precedence over LANG in locale lookup, so clearing them leaves LANG
    // alone to choose Portuguese.
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        unsetenv(variable);
    const char* saved = std::getenv("LANG");
    const std::string lang = saved ? saved : "";
    setenv("LANG", "pt_BR.UTF-8", 1);
    // The capture starts before the exception is built, so the warning it logs is caught.
    testsupport::LogCapture log;
    tConnnErrorException e(17, "remote/tconnectionsocket", 321);
    // LANG is restored right after construction, so the checks below pass only if the constructor
    // itself read the language.
    setenv("LANG", lang.c_str(), 1);

    EXPECT_EQ(e.code, 17);
    EXPECT_STREQ(e.text, ConnErrorText(17, kPt));
    EXPECT_STREQ(e.file, "remote/tconnectionsocket");
    EXPECT_EQ(e.line, 321);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LOG_LEVEL_WARN);
    // The thread id, then code and text in parentheses, then file and line joined by a colon.
    EXPECT_EQ(lines[0].text, "[THROW][Thread " + std::to_string(platform::CurrentThreadId()) +
                                 "] tConnnErrorException (17:" + ConnErrorText(17, kPt) +
                                 ") on remote/tconnectionsocket:321\n");
}

TEST(ConnErrorExceptionTest, ARefusalCodeIsKeptAsASignedByte) {
    // The handshake passes the server's byte on unchanged: 200 reads as -56, which has no text.
    tConnnErrorException e(200, "remote/tconnectionsocket", 1);
    EXPECT_EQ(e.code, -56);
    // Compared with the fallback text for the language the environment gives now.
    EXPECT_STREQ(e.text, ConnErrorText(-1, platform::UserInterfaceLanguage()));
}

} // namespace
