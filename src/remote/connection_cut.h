// Every server connection of the process, so that one call can cut them all. It is the way out of
// any wait on the server when the session must end now: its editor has gone, the process that
// started the adapter has died, or an ending request has waited too long for a main thread that
// is itself waiting on the server. A cut connection fails as a lost one does, at once: a resolve,
// connect, handshake or receive in progress ends, and so does every wait on them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class TConnectionSocket;

namespace remote {

// Kept from construction to destruction of each connection.
void AddConnection(TConnectionSocket* connection);
void RemoveConnection(TConnectionSocket* connection);

// Interrupts every connection; callable from any thread. Returns how many there were.
int CutAllConnections();

// A whole exchange with an end: the connection is cut when the time runs out before the deadline
// is destroyed (a clean-up that a server leaves unanswered ends the wait at its bound).
class ConnectionDeadline {
public:
    ConnectionDeadline(TConnectionSocket& connection, std::chrono::milliseconds time);
    ~ConnectionDeadline();
    ConnectionDeadline(const ConnectionDeadline&) = delete;
    ConnectionDeadline& operator=(const ConnectionDeadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread watcher_;
};

} // namespace remote
