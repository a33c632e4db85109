// Frames and byte feeding for the transport tests.
#pragma once

#include "adapter/dap/dap_msg.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace testsupport {

inline QByteArray Frame(const QByteArray& json) {
    return "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
}

inline QByteArray RequestJson(int seq, const char* command, const QByteArray& arguments = {}) {
    QByteArray json =
        R"({"type":"request","seq":)" + QByteArray::number(seq) + R"(,"command":")" + command + '"';
    if (!arguments.isEmpty()) json += R"(,"arguments":)" + arguments;
    return json + '}';
}

// Byte by byte (signed, as ReceiveChar takes them): the framer's finest grain, at which the
// byte count of each frame's arrival is exact.
inline void Feed(tDAPMsg& msg, const QByteArray& bytes) {
    for (const char byte : bytes)
        msg.ReceiveChar(static_cast<signed char>(byte));
}

// Processes the main thread's events until `done` holds or `ms` have passed; whether it holds.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace testsupport
