/*
 * Reads the data the process holds now from /proc/self/status (VmData) and sets the soft
 * RLIMIT_DATA to that plus the allowance. The new limit never goes above the hard limit, and a
 * lower soft limit already in force is kept.
 */
#include "platform/memory_limit.h"

#include <cstdio>
#include <cstring>

#include <sys/resource.h>

namespace platform {

namespace {

// The data the process holds now, as the kernel counts it against RLIMIT_DATA (VmData).
bool DataBytes(std::uint64_t* bytes) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
        unsigned long long kib = 0;
        found = std::sscanf(line, "VmData: %llu kB", &kib) == 1;
        if (found) *bytes = kib * 1024;
    }
    std::fclose(status);
    return found;
}

} // namespace

bool LimitMemoryGrowth(std::uint64_t bytes) {
    std::uint64_t now = 0;
    struct rlimit limit {};
    if (!DataBytes(&now) || ::getrlimit(RLIMIT_DATA, &limit) != 0) return false;
    // If now + bytes wraps below now, the cap becomes RLIM_INFINITY. For example, 100 MiB held
    // plus 50 MiB allowed gives 150 MiB.
    const std::uint64_t wanted = now + bytes < now ? RLIM_INFINITY : now + bytes;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= wanted) return true;
    // The new soft limit is clamped to the hard limit, because setrlimit refuses a soft limit
    // above it.
    limit.rlim_cur =
        limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted ? limit.rlim_max : wanted;
    return ::setrlimit(RLIMIT_DATA, &limit) == 0;
}

} // namespace platform
