// Which start the client gets from the adapter's user and capabilities: a user namespace only
// where it takes nothing that the client would hold. Each case runs in a child of this
// process (a program of its own, which starts no thread), which changes its own user and
// capabilities first.
#include "platform/namespace_route.h"
#include "support/stranger.h"

#include <gtest/gtest.h>

#include <string>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::NamespaceRoute;

// Sets this process's capability sets to the ones given (bit masks of the first 32).
bool SetCapabilities(unsigned effective, unsigned permitted, unsigned inheritable) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
    sets[0] = {effective, permitted, inheritable};
    return syscall(SYS_capset, &header, sets) == 0;
}

// Raises a capability that is permitted and inheritable into the ambient set.
bool RaiseAmbient(int capability) {
    return prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) == 0 &&
           prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0) == 1;
}

// Becomes the stranger, keeping root's capabilities across the change of user.
bool BecomeStrangerKeepingCapabilities() {
    return prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) == 0 &&
           setresgid(testsupport::kStrangerUid, testsupport::kStrangerUid,
                     testsupport::kStrangerUid) == 0 &&
           setresuid(testsupport::kStrangerUid, testsupport::kStrangerUid,
                     testsupport::kStrangerUid) == 0;
}

constexpr unsigned kBindLowPorts = 1U << CAP_NET_BIND_SERVICE;

TEST(NamespaceRouteTest, AUserNamespaceOnlyWhereItTakesNothing) {
    if (!testsupport::NoStrangers().empty()) GTEST_SKIP() << testsupport::NoStrangers();
    struct Case {
        const char* name;
        bool (*become)();
        NamespaceRoute route;
        // A piece of the reason logged for kNone.
        const char* why;
    };
    const Case cases[] = {
        {"root", [] { return true; }, NamespaceRoute::kPidOnly, ""},
        {"root without CAP_SYS_ADMIN",
         [] {
             __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
             __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] = {};
             const unsigned admin = 1U << CAP_SYS_ADMIN;
             return prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) == 0 &&
                    syscall(SYS_capget, &header, sets) == 0 &&
                    SetCapabilities(sets[0].effective & ~admin, sets[0].permitted & ~admin, 0);
         },
         NamespaceRoute::kNone, "runs as root without CAP_SYS_ADMIN"},
        // As a file capability on the adapter gives it: the client's exec ends it anyway.
        {"another user holding a capability permitted and effective only",
         [] {
             return BecomeStrangerKeepingCapabilities() &&
                    SetCapabilities(kBindLowPorts, kBindLowPorts, 0);
         },
         NamespaceRoute::kWithUser, ""},
        {"another user with an inheritable capability",
         [] {
             return BecomeStrangerKeepingCapabilities() &&
                    SetCapabilities(0, kBindLowPorts, kBindLowPorts);
         },
         NamespaceRoute::kNone, "that the client would inherit"},
        {"another user with an ambient capability",
         [] {
             return BecomeStrangerKeepingCapabilities() &&
                    SetCapabilities(kBindLowPorts, kBindLowPorts, kBindLowPorts) &&
                    RaiseAmbient(CAP_NET_BIND_SERVICE);
         },
         NamespaceRoute::kNone, "that the client would inherit"},
        {"another user without capabilities",
         [] { return BecomeStrangerKeepingCapabilities() && SetCapabilities(0, 0, 0); },
         NamespaceRoute::kWithUser, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!c.become()) _exit(100);
            const platform::RouteChoice choice = platform::ChooseNamespaceRoute();
            const bool said = choice.why.find(c.why) != std::string::npos &&
                              choice.why.empty() == (c.route != NamespaceRoute::kNone);
            _exit(static_cast<int>(choice.route) * 2 + (said ? 0 : 1));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_NE(WEXITSTATUS(status), 100) << "the case's user and capabilities could not be had";
        EXPECT_EQ(WEXITSTATUS(status) / 2, static_cast<int>(c.route));
        EXPECT_EQ(WEXITSTATUS(status) % 2, 0) << "the reason given";
    }
}

} // namespace
