// Console output of the library's diagnostics.
//
// While the program runs as a debug adapter its standard output carries the DAP stream, so a
// diagnostic that would "print on the console" must go elsewhere: to the process log, which
// writes to standard error until the log file takes over. Only the import mode, which has no DAP
// channel, turns the switch off and gets a real console.
#pragma once

#include <cstddef>

namespace platform {

// True unless the program said its standard output is a console (the default is the safe side).
bool StdoutIsDap();
void SetStdoutIsDap(bool dap);

// Writes the bytes as one console line's worth of text, honouring the switch above.
void ConsoleWrite(const char* text, std::size_t length);

} // namespace platform
