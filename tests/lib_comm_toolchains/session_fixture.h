// A connection thread pointed at a test server, with a receiver for its server messages that
// lives on the tests' thread, as the controller does.
#pragma once

#include "lib_comm_toolchains/terminal_thread.h"
#include "support/qt_app.h"
#include "support/test_server.h"
#include "support/wire_body.h"

#include <QObject>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace sessiontest {

using testserver::BodyWriter;
using testserver::ConnectionScript;
using testserver::HelloAnswer;
using testserver::Record;
using testserver::TestServer;
namespace code = testserver::code;

// A one-character text, as the server's action codes are compared.
inline std::string Char(char c) {
    return std::string(1, c);
}

class Session {
public:
    // The thread is created on the tests' thread, like the controller's.
    explicit Session(TestServer& server) : Session("127.0.0.1", server.Port()) {}
    Session(const char* address, int port) {
        testsupport::QtApp();
        thread.SetServer(address, port, false);
        QObject::connect(&thread, &TDebuggerThread::dbgMessageReceived, &thread,
                         [this](TMessage* m) {
                             ++received;
                             if (onMessage) onMessage(static_cast<TReceiveMessage*>(m));
                         });
        QObject::connect(&thread, &TDebuggerThread::dbgEnd, &thread, [this] { ++ends; });
    }

    bool Start() {
        thread.start();
        return testsupport::PumpUntil(
                   [&] { return thread.GetState() != 0 && thread.GetState() != 1; }) &&
               thread.GetState() == TDebuggerThread::STATE_CONNECTED;
    }

    // Runs events until the thread has ended; its final state, or -1.
    int FinalState(int milliseconds = 10000) {
        if (!testsupport::PumpUntil([&] { return thread.isFinished(); }, milliseconds)) return -1;
        return thread.GetState();
    }

    TDebuggerThread thread;
    // Called on the tests' thread for each server message the thread hands over.
    std::function<void(TReceiveMessage*)> onMessage;
    int received = 0;
    int ends = 0;
};

inline std::string StreamText(const TMemoryStream& s) {
    return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetSize());
}

} // namespace sessiontest
