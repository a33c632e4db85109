/*
 * Puts every C library locale category back to "C".
 */
#include "lib_base/c_locale.h"

#include <clocale>

bool RestoreCLocale() {
    return std::setlocale(LC_ALL, "C") != nullptr;
}
