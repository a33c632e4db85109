/*
 * Shows that building a QCoreApplication takes the locale named in LC_ALL, which turns the C
 * library's decimal point into a comma. RestoreCLocale then sets the locale back to "C", so the
 * library's number formatting writes a dot again. LC_ALL is saved before the test and restored
 * after it.
 */
#include "comma_locale.h"
#include "lib_base/c_locale.h"
#include "lib_base/numfmt.h"
#include "lib_base/stringz.h"

#include <QCoreApplication>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(CLocaleTest, TheApplicationObjectTakesTheEnvironmentsLocaleAndTheFixUndoesIt) {
    {
        testsupport::CommaLocale comma; // compiles de_DE.UTF-8 and points LOCPATH at it
        ASSERT_TRUE(comma.Active());
    }
    // The variable is restored at the end, so later tests see the environment they started with.
    const char* oldLang = std::getenv("LC_ALL");
    const std::string saved = oldLang != nullptr ? oldLang : "";
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    int argc = 1;
    char name[] = "c_locale_test";
    char* argv[] = {name, nullptr};
    {
        // The locale is found through the LOCPATH that CommaLocale set. The CommaLocale object
        // itself is already gone, so any comma now comes from the application object alone.
        QCoreApplication app(argc, argv);
        EXPECT_STREQ(",", std::localeconv()->decimal_point); // what Qt did
        EXPECT_TRUE(RestoreCLocale());
        EXPECT_STREQ("C", std::setlocale(LC_ALL, nullptr));
        EXPECT_STREQ(".", std::localeconv()->decimal_point);
        // The library's formatting reads as the C locale writes it.
        char buffer[32];
        int position = 0, negative = 0;
        // 2.5 with one decimal gives the bare digits 25, with no separator.
        ASSERT_EQ(0, FixedDigits(2.5, 1, &position, &negative, buffer, sizeof buffer));
        EXPECT_STREQ("25", buffer);
        tString text;
        text.sprintf("%.2f", 1.5);
        EXPECT_EQ(text, "1.50");
    }
    if (saved.empty())
        ::unsetenv("LC_ALL");
    else
        ::setenv("LC_ALL", saved.c_str(), 1);
}

} // namespace
