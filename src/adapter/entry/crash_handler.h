// The crash handler: on the first fault of the process (a signal or a C++ exception that nothing
// handled, on any thread) it writes one dump file "core_<thread id>.dmp" beside the executable,
// readable by its owner only, since the memory it describes holds the connection token and keys.
// A second fault, at the same moment on another thread or later, writes none.
#pragma once

// Installs CrashHandler for the process's faults.
void InstallCrashHandler();

// The handler itself: 1 when it wrote the dump, 0 otherwise (a second fault, or a file that could
// not be created or written).
int CrashHandler(int signal);

// Whether the handler's lines go to the log (whose fatal level ends the process once the line is
// written): only when a log file receives them. They always go to standard error.
void SetCrashHandlerLogs(bool logs);
