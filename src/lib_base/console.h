// The library's console output. Standard output carries the DAP stream while the program runs as
// an adapter, so console text goes through platform::ConsoleWrite, which sends it to the log
// there and to standard output only when the program runs as a command-line tool.
#pragma once

// printf-style; returns the number of characters formatted (negative on a format error).
[[gnu::format(printf, 1, 2)]] int ConsolePrintf(const char* format, ...);
