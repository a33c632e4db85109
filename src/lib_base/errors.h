// Failure reports of the base library: the exception its checks throw, the routine that reports
// and throws it, and the texts for operating-system errors.
#pragma once

#include "lib_base/stringz.h"

#include <cstdint>

// Thrown by pointer; the handler that catches it owns it and deletes it.
class tAssertException {
public:
    // Keeps private copies of file and message (null stays null).
    tAssertException(const char* file, int line, const char* message, bool silent);
    virtual ~tAssertException();
    tAssertException(const tAssertException&) = delete;
    tAssertException& operator=(const tAssertException&) = delete;

    char* file;    // where the check failed, or null
    char* message; // what failed, or null
    int line;
    bool silent; // true when the failure was not written to the log
};

// Unless silent, hands "<time>[Thread <id>] [THROW] <message> at file <file> line <line>\n" to
// the log hook at level FATAL; then throws a new tAssertException(file, line, message, silent).
[[noreturn]] void AssertThrow(const char* file, int line, const char* message, bool silent);

// AssertThrow (not silent) with the fixed English text passed through the translation call and
// the locale codec first; a null text stays null.
[[noreturn]] void AssertThrowTr(const char* file, int line, const char* text);

// AssertThrow (not silent) with "Memory Allocation Failure" formatted through "%s ( %u bytes )".
[[noreturn]] void AssertAllocFailure(const char* file, int line, std::uint64_t bytes);

// The text of the calling thread's last system error as "<message> (0x<code>)", or "" when it
// does not fit in size bytes. Returns buffer.
char* LastErrorText(char* buffer, int size);

// The English text of a C runtime error number (this platform's errno values).
const char* ErrnoText(unsigned number);

// A terminate handler for library threads: logs, prints the stack to the console sink, aborts.
[[noreturn]] void TerminateHandler();

// The calling thread's call stack, one "  [n] name\n" line per frame, frame 0 (this routine)
// left out.
tString StackTraceText();

void BreakIntoDebugger();
