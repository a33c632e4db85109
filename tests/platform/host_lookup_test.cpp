// A host name's resolution with a bound: answered when the resolver answers, given up when it
// takes longer than the wait or when cancelled, never holding the caller past either.
#include "platform/host_lookup.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

namespace {

using Status = platform::HostLookupResult::Status;
using Clock = std::chrono::steady_clock;

std::atomic<int> g_lookupDelayMs{0};

// A name server that takes its time, then knows every name as 10.1.2.3.
int DelayedResolver(const char*, in_addr* address) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_lookupDelayMs.load()));
    return inet_pton(AF_INET, "10.1.2.3", address) == 1 ? 0 : EAI_FAIL;
}

std::string DottedText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

TEST(HostLookupTest, TheResolversAnswerIsKept) {
    struct Case {
        const char* name;
        Status status;
        const char* address; // when found
    };
    const Case cases[] = {
        {"127.0.0.1", Status::Found, "127.0.0.1"},
        {"localhost", Status::Found, "127.0.0.1"},
        {"nosuch.invalid", Status::NotFound, nullptr},
        {"", Status::NotFound, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::HostLookup lookup(c.name);
        const platform::HostLookupResult result = lookup.Wait(10000);
        EXPECT_EQ(result.status, c.status);
        if (c.address != nullptr) {
            EXPECT_EQ(DottedText(result.address), c.address);
        } else {
            EXPECT_NE(result.gaiError, 0);
            EXPECT_FALSE(result.reason.empty()) << "the resolver's own words";
        }
    }
}

TEST(HostLookupTest, ASlowResolverIsGivenUpAtTheBoundAndItsLateAnswerStillCounts) {
    g_lookupDelayMs = 600;
    platform::HostLookup lookup("slow.example", DelayedResolver);
    const auto start = Clock::now();
    EXPECT_EQ(lookup.Wait(100).status, Status::TimedOut);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "not held to the answer";
    const platform::HostLookupResult late = lookup.Wait(5000);
    EXPECT_EQ(late.status, Status::Found);
    EXPECT_EQ(DottedText(late.address), "10.1.2.3");
}

TEST(HostLookupTest, CancelEndsAWaitAtOnceFromAnotherThread) {
    g_lookupDelayMs = 3000;
    const auto start = Clock::now();
    {
        platform::HostLookup lookup("slow.example", DelayedResolver);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            lookup.Cancel();
        });
        EXPECT_EQ(lookup.Wait(10000).status, Status::Cancelled);
        canceller.join();
        EXPECT_EQ(lookup.Wait(10000).status, Status::Cancelled) << "a later wait too";
    } // the look-up's thread is left to finish alone
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
}

} // namespace
