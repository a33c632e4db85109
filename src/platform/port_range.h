// The ports that the kernel hands out when a socket is bound to port 0: the ephemeral range
// (net.ipv4.ip_local_port_range, which serves IPv6 too) less the ports reserved for programs that
// bind them by number (net.ipv4.ip_local_reserved_ports). A search of our own for a free port
// keeps to the same ports, so that it never takes one that a service expects to find free.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct PortRange {
    // Both included; none when low is above high.
    std::uint16_t low = 32768;
    std::uint16_t high = 60999;
    // Sorted, each within [low, high].
    std::vector<std::uint16_t> reserved;

    bool Reserved(std::uint16_t port) const;
};

// This network namespace's range, as /proc/sys/net/ipv4 gives it; the kernel's defaults
// (32768-60999, nothing reserved) for what cannot be read. Never below 1024: the ports under it
// are not the user's to bind.
PortRange EphemeralPorts();

// The two texts as the kernel writes them ("32768\t60999", "8080,9000-9010"); a text that does
// not read as such leaves the default in its place.
PortRange ParsePortRange(const std::string& range, const std::string& reserved);

} // namespace platform
