// Between a Windows serial port's state record and a terminal's settings, apart from the calls
// so that the translation can be checked on its own (a pseudo-terminal keeps only some fields).
#pragma once

#include "platform/files.h"

#include <termios.h>

namespace winfs {

// Sets speed, data bits, parity and stop bits in t. False, with t unchanged, for a rate that is
// not a standard one, data bits outside 5 to 8, a parity above 4 or stop bits above 2.
// One and a half stop bits is the second-stop-bit setting, which a UART sends as 1.5 stop bits
// with 5 data bits and as 2 otherwise (a receiver that expects 1.5 accepts 2).
bool CommStateToTermios(const CommState& state, struct termios& t);
CommState CommStateFromTermios(const struct termios& t);

} // namespace winfs
