/*
 * Keeps a process-wide list of live connections under one mutex, so that CutAllConnections can
 * interrupt each of them from any thread. Connections add themselves when built and remove
 * themselves when destroyed. ConnectionDeadline runs a watcher thread that waits on its condition
 * variable for the given time and interrupts the connection unless the destructor sets over_ first
 * and joins it.
 */
#include "remote/connection_cut.h"

#include "remote/tconnectionsocket.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace remote {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<TConnectionSocket*> connections;
};

Registry& TheRegistry() {
    // Never destroyed: a connection may end after static destruction has begun.
    static Registry* registry = new Registry();
    return *registry;
}

} // namespace

void AddConnection(TConnectionSocket* connection) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.connections.push_back(connection);
}

void RemoveConnection(TConnectionSocket* connection) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Erase-remove drops every entry equal to the pointer; a pointer that was never added leaves
    // the list unchanged.
    r.connections.erase(std::remove(r.connections.begin(), r.connections.end(), connection),
                        r.connections.end());
}

int CutAllConnections() {
    Registry& r = TheRegistry();
    // Held throughout, so that no connection is destroyed while it is being cut.
    std::lock_guard<std::mutex> lock(r.mutex);
    for (TConnectionSocket* c : r.connections)
        c->Interrupt();
    return static_cast<int>(r.connections.size());
}

ConnectionDeadline::ConnectionDeadline(TConnectionSocket& connection,
                                       std::chrono::milliseconds time) {
    watcher_ = std::thread([this, &connection, time] {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate absorbs spurious wakeups: wait_for returns false only when the time ran
        // out with over_ still false, for example 500 ms passing before destruction.
        if (!done_.wait_for(lock, time, [this] { return over_; })) connection.Interrupt();
    });
}

ConnectionDeadline::~ConnectionDeadline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        over_ = true;
    }
    done_.notify_all();
    // Joined before the members go, because the watcher captures this and uses mutex_ and done_.
    watcher_.join();
}

} // namespace remote
