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

} // namespace remote
