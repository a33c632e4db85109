// What the crash handler needs of the system: the executable's folder, fault handlers that run
// on a stack of their own, and a dump file of our own making (there is no minidump here).
//
// Everything that a fault handler calls is async-signal-safe: no allocation, no locks, no stdio.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The folder of the running executable, ending in '/'; empty when it cannot be read.
std::string ExeFolder();

// The kernel's id of the calling thread, safe inside a signal handler.
std::uint32_t FaultThreadId();

// Called on the faulting thread with the signal number (0 for a C++ exception that nothing
// handled). It returns 1 to end the process, 0 to let the system's default handling run; both end
// the process, with the signal's own status where there is one.
using FaultFilter = int (*)(int signal);

// Installs the filter for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT (on an alternate stack) and
// as the terminate handler. Once per process; later calls replace the filter.
void InstallFaultHandlers(FaultFilter filter);

// The alternate stack is a property of each thread, and a thread that overflows its own stack
// has nothing else to run a handler on. Every thread the program starts calls this first: it
// gives the calling thread an alternate stack of its own, freed when the thread ends. A thread
// that has one already (the one that installed the handlers, or one a sanitizer set up) keeps it.
void UseAltSignalStack();

// Creates the dump file new, readable and writable by its owner only (an earlier dump of the
// user's own at that name, a regular file of one name, is written over; anything else there, a
// link above all, is left as it is and no dump is written), and writes the thread id, the signal,
// the faulting thread's call stack and the process's memory map. False when the file cannot be
// created (nothing is written then) or a write fails.
bool WriteDumpFile(const char* path, std::uint32_t threadId, int signal, bool* created);

// Writes the text to standard error; for fault handlers.
void FaultWrite(const char* text);

} // namespace platform
