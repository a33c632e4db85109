// Redirects file descriptor 1 into a temporary file for the life of the object, so a test can
// prove that nothing reached standard output (the DAP channel).
#pragma once

#include <string>

namespace testsupport {

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written to fd 1 since construction.
    std::string Text();

private:
    int saved_ = -1;
    int file_ = -1;
};

} // namespace testsupport
