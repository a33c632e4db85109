// A Qt core application for tests whose objects deliver through the event loop, and a wait that
// runs the calling thread's events.
#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// Created once, on the first call, on the calling (the tests') thread.
inline QCoreApplication& QtApp() {
    static int argc = 1;
    static char name[] = "nexal-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs events until done() or the time is up; whether done() held.
inline bool PumpUntil(const std::function<bool()>& done, int milliseconds = 10000) {
    QtApp();
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport
