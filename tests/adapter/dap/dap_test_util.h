// Frames and byte feeding for the transport tests.
#pragma once

#include "adapter/dap/dap_msg.h"
#include "adapter/dap/input_frames.h"
#include "adapter/dap/input_observer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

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

// The cuts (offsets) that hand a stream over one byte at a time.
inline std::vector<int> Bytewise(const QByteArray& stream) {
    std::vector<int> cuts;
    for (int at = 1; at < stream.size(); ++at)
        cuts.push_back(at);
    return cuts;
}

// Byte by byte (signed, as ReceiveChar takes them): the framer's finest grain, at which the
// byte count of each frame's arrival is exact.
inline void Feed(tDAPMsg& msg, const QByteArray& bytes) {
    for (const char byte : bytes)
        msg.ReceiveChar(static_cast<signed char>(byte));
}

// What a reader's observer heard: frames held for the main thread (on the reader's thread), the
// ending requests among them, frames taken (on the main thread), and ends of the input.
struct HeardInput : DAP::InputObserver {
    std::atomic<int> frames{0};
    std::atomic<int> endings{0};
    std::atomic<int> taken{0};
    std::atomic<int> ends{0};
    void FrameRead(bool ending) override {
        ++frames;
        if (ending) ++endings;
    }
    void FrameTaken() override { ++taken; }
    void InputEnded() override { ++ends; }
};

// Collects "seq command" of each request that the input hands on to the main thread.
inline void CollectRequests(DAP::InputFrames* input, QStringList* into) {
    QObject::connect(input, &DAP::InputFrames::received, [into](const DAP::Received& piece) {
        if (piece.message && piece.message->type == "request")
            *into << QString::number(piece.message->seq) + " " +
                         static_cast<const DAP::Request&>(*piece.message).command;
    });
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
