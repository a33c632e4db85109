// The one QCoreApplication of a test program, made on first use, for tests that need an event
// loop (queued signals from the reader thread, sockets).
#pragma once

#include <QCoreApplication>

namespace testsupport {

inline QCoreApplication& QtApp() {
    static int argc = 1;
    static char name[] = "dap_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace testsupport
