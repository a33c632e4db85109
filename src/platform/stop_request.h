// A request to stop long work, made by a signal. SIGTERM, SIGHUP and SIGINT (Ctrl-C, or the
// editor that cancels a command) set a flag that the work reads at its safe points, so that it
// can undo what it made before the process ends; a second such signal ends the process at once,
// as if nothing had been installed.
#pragma once

namespace platform {

void InstallStopRequestSignals();

// True once one of the signals came. Async-signal-safe.
bool StopRequested();

// For tests: sets or clears the flag as a signal would.
void SetStopRequested(bool requested);

} // namespace platform
