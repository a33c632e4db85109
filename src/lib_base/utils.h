// Small services of the base library: address and path texts, case, a random number in a
// range, copies of the broken-down time, the time of day in seconds and a text scrambler.
#pragma once

#include <ctime>

class tString;

// "a.b.c.d" of an IPv4 address held with its first byte lowest.
tString& IPToStr(int address, tString& out);

// True for a drive-letter path ("c:...") and for LPT1-4 and COM1-4; false for the server's own
// SERVERLPTn and SERVERCOMn devices and everything else.
bool IsServerDevicePath(const char* path);
bool IsLocalPath(const char* path);

// Every '/' becomes '\'. File names on this host keep their case, so lower changes nothing.
char* ToWinPathChars(char* text, bool lower);
tString& ToWinPath(tString& text, bool lower);
// Upper-cases ASCII letters when upper is set.
char* UpperIfChars(char* text, bool upper);
tString& UpperIf(tString& text, bool upper);

// low + a random number from 0 to high - low - 1; a non-zero seed reseeds first. Fails with
// "Invalid random range" unless low < high.
int RandomRange(int low, int high, unsigned seed);

// Copies of the runtime's broken-down time; when it has none, seconds and minutes become 0 and
// the rest of out stays.
std::tm* LocalTimeOf(const std::time_t* value, std::tm* out);
std::tm* GmTimeOf(const std::time_t* value, std::tm* out);

// The local time of day in seconds, with milliseconds.
double TimeOfDaySeconds();

// Permutes length bytes of data (0: up to the first NUL) twice by mode 0 or 1.
void ScrambleText(char* data, int length, int mode);
