// Runs a call twice: once with standard output as the console, to see exactly what it printed,
// and once in adapter mode, where standard output is the DAP channel and must stay untouched.
#pragma once

#include "platform/console.h"
#include "platform/log.h"
#include "support/stdout_capture.h"

#include <string>

namespace testsupport {

struct ConsoleOutput {
    std::string console;   // what reached standard output in console mode
    std::string dapStdout; // what reached standard output in adapter mode
};

template <typename Call>
ConsoleOutput CaptureConsole(Call&& call) {
    ConsoleOutput out;
    platform::SetStdoutIsDap(false);
    {
        StdoutCapture capture;
        call();
        out.console = capture.Text();
    }
    platform::SetStdoutIsDap(true);
    nexlog::Reset(); // the adapter-mode text goes to the log, which has no sink now
    {
        StdoutCapture capture;
        call();
        out.dapStdout = capture.Text();
    }
    return out;
}

} // namespace testsupport
