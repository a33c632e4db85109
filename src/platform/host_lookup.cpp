/*
 * Resolves a host name to an IPv4 address on a detached thread, so that the caller's wait has a
 * bound. The constructor answers a dotted address or an empty name at once; for any other name it
 * starts a thread that calls the resolver. That thread writes the result into the shared State
 * under its mutex and notifies; Wait sleeps on the condition variable for up to the time given.
 * State is held by a shared_ptr, so the thread may outlive the HostLookup.
 */
#include "platform/host_lookup.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace platform {

// Shared by the waiter and the look-up's thread, so that either may go first.
struct HostLookup::State {
    std::mutex mutex;
    std::condition_variable changed;
    // Set together with result under the mutex, once: by the thread, or by the constructor before
    // any waiter exists.
    bool done = false;
    bool cancelled = false;
    HostLookupResult result;
};

// Asks for IPv4 only and keeps the first AF_INET entry; a list without one gives EAI_NODATA.
int SystemHostResolver(const char* name, in_addr* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
    if (rc != 0) return rc;
    int found = EAI_NODATA;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            *address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
            found = 0;
            break;
        }
    }
    ::freeaddrinfo(list);
    return found;
}

namespace {

HostLookupResult Answer(int rc, const in_addr& address) {
    HostLookupResult result;
    if (rc == 0) {
        result.status = HostLookupResult::Status::Found;
        result.address = address;
        return result;
    }
    result.status = HostLookupResult::Status::NotFound;
    result.gaiError = rc;
    result.reason = ::gai_strerror(rc);
    return result;
}

} // namespace

HostLookup::HostLookup(const std::string& name, HostResolver resolver)
    : state_(std::make_shared<State>()) {
    in_addr numeric{};
    if (!name.empty() && ::inet_pton(AF_INET, name.c_str(), &numeric) == 1) {
        state_->result = Answer(0, numeric);
        state_->done = true;
        return;
    }
    if (name.empty()) {
        state_->result = Answer(EAI_NONAME, numeric);
        state_->done = true;
        return;
    }
    try {
        // The lambda copies the shared_ptr and the name, so what the thread reads and writes stays
        // alive after the HostLookup is destroyed.
        std::thread([state = state_, name, resolver] {
            in_addr address{};
            const int rc = resolver(name.c_str(), &address);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->result = Answer(rc, address);
            state->done = true;
            state->changed.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // No thread to wait on: the look-up fails rather than block without a bound.
        state_->result.status = HostLookupResult::Status::NotFound;
        state_->result.gaiError = EAI_SYSTEM;
        state_->result.reason = std::string("no thread for the look-up: ") + e.what();
        state_->done = true;
    }
}

// Drops only this reference to State; a running thread keeps its own until it finishes.
HostLookup::~HostLookup() = default;

HostLookupResult HostLookup::Wait(std::uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    // The predicate covers spurious wake-ups and an answer that was ready before the wait began.
    state_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                             [this] { return state_->done || state_->cancelled; });
    // Checked before done: a Cancel that came after the answer still reports Cancelled.
    if (state_->cancelled) {
        HostLookupResult result;
        result.status = HostLookupResult::Status::Cancelled;
        return result;
    }
    if (state_->done) return state_->result;
    HostLookupResult result;
    result.status = HostLookupResult::Status::TimedOut;
    return result;
}

void HostLookup::Cancel() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->cancelled = true;
    state_->changed.notify_all();
}

} // namespace platform
