// The standard descriptors 0, 1 and 2 as the program was started with them. One that is closed
// gives its number to the first file the program opens: its log file would become standard
// output, and take the DAP stream between its lines. So each closed one is opened on /dev/null
// before anything else is opened (the log, Qt, anything), and what was closed is told, for the
// caller to decide what a session without it means.
#pragma once

namespace platform {

struct StandardDescriptors {
    // Which of 0, 1 and 2 were closed.
    bool closed[3] = {false, false, false};
    // errno when one of them could not be opened on /dev/null (it is then still closed); else 0.
    int error = 0;
};

// First thing in main, before any file is opened.
StandardDescriptors OpenClosedStandardDescriptors();

} // namespace platform
