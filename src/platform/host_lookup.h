// A host name's resolution with a bound and a way out. getaddrinfo has neither: a name server
// that never answers keeps the caller for as long as the resolver's own retries last, and nothing
// can end the call from outside. So the look-up runs on a thread of its own, and the caller waits
// for its result only as long as it chooses; a wait given up leaves the thread to finish alone,
// its result dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <netinet/in.h>

namespace platform {

struct HostLookupResult {
    enum class Status {
        Found,
        NotFound,  // the resolver's answer: no address (reason says why)
        TimedOut,  // no answer within the wait
        Cancelled, // Cancel came first
    };
    Status status = Status::NotFound;
    in_addr address{};  // when found: the first IPv4 address
    int gaiError = 0;   // getaddrinfo's code when not found (EAI_*), 0 for the others
    std::string reason; // gai_strerror's words when not found
};

// The resolver a look-up calls: getaddrinfo's code (0 when found) and the first IPv4 address.
// Replaceable for tests, which need a resolver that takes its time.
using HostResolver = int (*)(const char* name, in_addr* address);
int SystemHostResolver(const char* name, in_addr* address);

// One look-up, started at construction. A dotted IPv4 address is answered at once, without a
// thread; an empty name is not found.
class HostLookup {
public:
    explicit HostLookup(const std::string& name, HostResolver resolver = SystemHostResolver);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Waits up to milliseconds for the answer. A later call after a time-out may still find it.
    HostLookupResult Wait(std::uint32_t milliseconds);
    // From any thread: a Wait in progress, or one to come, ends at once as Cancelled.
    void Cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace platform
