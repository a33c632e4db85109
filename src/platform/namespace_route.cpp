#include "platform/namespace_route.h"

#include <cstdint>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The capability sets of this process that the choice reads, each as one 64-bit mask; false when
// the kernel does not say.
struct Capabilities {
    std::uint64_t effective = 0;
    std::uint64_t inheritable = 0;
};

bool ReadCapabilities(Capabilities* sets) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    const auto both = [](std::uint32_t low, std::uint32_t high) {
        return static_cast<std::uint64_t>(low) | (static_cast<std::uint64_t>(high) << 32);
    };
    sets->effective = both(data[0].effective, data[1].effective);
    sets->inheritable = both(data[0].inheritable, data[1].inheritable);
    return true;
}

} // namespace

RouteChoice ChooseNamespaceRoute() {
    Capabilities sets;
    const bool known = ReadCapabilities(&sets);
    if (known && (sets.effective & (std::uint64_t{1} << CAP_SYS_ADMIN)) != 0)
        return {NamespaceRoute::kPidOnly, ""};
    uid_t real = 0;
    uid_t effective = 0;
    uid_t saved = 0;
    getresuid(&real, &effective, &saved);
    // A program that root starts is root again, with the capabilities of root's bounding set.
    if (real == 0 || effective == 0) {
        return {NamespaceRoute::kNone,
                "the adapter runs as root without CAP_SYS_ADMIN: the user namespace that a PID "
                "namespace then needs would take root's rights from the client"};
    }
    // The client gets capabilities from what starts it only through the inheritable set (against
    // its own file capabilities) and the ambient set, which the kernel keeps within the
    // inheritable one (capabilities(7)). What is only permitted and effective here (a file
    // capability on the adapter, which the guard, being the same program, takes again at its
    // exec and gives up in a namespace) ends at the client's exec, with or without a namespace.
    if (!known || sets.inheritable != 0) {
        return {NamespaceRoute::kNone,
                "the adapter holds capabilities that the client would inherit (an inheritable or "
                "ambient set) without CAP_SYS_ADMIN: the user namespace that a PID namespace then "
                "needs would take them from the client"};
    }
    return {NamespaceRoute::kWithUser, ""};
}

} // namespace platform
