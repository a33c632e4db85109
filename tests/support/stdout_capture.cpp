/*
 * Captures fd 1 in an unlinked temporary file reachable only through file_; Text() rereads it from
 * the start without moving the write position it shares with fd 1.
 */
#include "support/stdout_capture.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

StdoutCapture::StdoutCapture() {
    // Flushes first so output buffered before construction still reaches the real standard output.
    fflush(stdout);
    char path[] = "/tmp/nexal-stdout-XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0)
        throw std::runtime_error("mkstemp failed");
    unlink(path);
    saved_ = dup(1);
    dup2(file_, 1);
}

StdoutCapture::~StdoutCapture() {
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    close(file_);
}

std::string StdoutCapture::Text() {
    fflush(stdout);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
        const ssize_t n = pread(file_, buffer, sizeof buffer, offset);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
        offset += n;
    }
    return text;
}

} // namespace testsupport
