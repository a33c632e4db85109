// The library's number texts (printf, atof, fcvt) and case changes (toupper) are written for the
// C library's "C" locale. Qt's application object sets the locale from the environment (LANG and
// friends), so the program calls RestoreCLocale right after building it. Qt's own text codecs do
// not depend on it.
#pragma once

// Sets every category of the C library's locale back to "C"; returns false if that failed.
bool RestoreCLocale();
