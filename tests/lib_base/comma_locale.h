// Switches the C library's LC_NUMERIC to a locale whose decimal point is a comma, for the life
// of the object. The locale is compiled once per process into a temporary folder (a stock image
// carries only C and C.UTF-8), so the test does not depend on what the machine has generated.
#pragma once

#include "support/temp_dir.h"

#include <clocale>
#include <cstdlib>
#include <string>

namespace testsupport {

class CommaLocale {
public:
    CommaLocale() {
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        saved_ = current != nullptr ? current : "C";
        ok_ = std::setlocale(LC_NUMERIC, Name()) != nullptr;
    }
    ~CommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool Active() const { return ok_ && std::localeconv()->decimal_point[0] == ','; }

private:
    static const char* Name() {
        static TempDir dir;
        static const bool built = [] {
            const std::string command =
                "localedef -i de_DE -f UTF-8 '" + dir.Path() + "/de_DE.UTF-8' >/dev/null 2>&1";
            const int rc = std::system(command.c_str());
            ::setenv("LOCPATH", dir.Path().c_str(), 1);
            return rc == 0;
        }();
        (void)built;
        return "de_DE.UTF-8";
    }

    std::string saved_;
    bool ok_ = false;
};

} // namespace testsupport
