/*
 * Reads the kernel's ephemeral port range and reserved ports from /proc and turns them into a
 * PortRange clamped to unprivileged ports. ParsePortRange parses the range first because the
 * reserved list is cut to the resulting bounds. It then sorts the list and removes duplicates so
 * that Reserved can binary-search it.
 */
#include "platform/port_range.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {

namespace {

constexpr unsigned long kFirstUnprivileged = 1024;
constexpr unsigned long kLastPort = 65535;

std::string ReadWhole(const char* path) {
    std::ifstream in(path);
    // A file that cannot be opened yields an empty string, which ParsePortRange reads as no range
    // and no reserved ports, so the defaults stay.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A decimal port number at text[at...], moving at past it; false when there is none.
bool ReadPort(const std::string& text, std::size_t* at, unsigned long* port) {
    const std::size_t start = *at;
    unsigned long value = 0;
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
        // A sixth digit fails before the value can grow further: no port has more than five
        // digits, and five nines still fit before the kLastPort check.
        if (*at - start == 5) return false;
        value = value * 10 + unsigned(text[(*at)++] - '0');
    }
    if (*at == start || value > kLastPort) return false;
    *port = value;
    return true;
}

} // namespace

bool PortRange::Reserved(std::uint16_t port) const {
    return std::binary_search(reserved.begin(), reserved.end(), port);
}

PortRange ParsePortRange(const std::string& range, const std::string& reserved) {
    PortRange ports;
    std::istringstream bounds(range);
    unsigned long low = 0;
    unsigned long high = 0;
    if (bounds >> low >> high && low <= high && high <= kLastPort) {
        // A range wholly under 1024 leaves none (low above high).
        ports.low = std::uint16_t(std::max(low, kFirstUnprivileged));
        ports.high = std::uint16_t(std::max(high, kFirstUnprivileged - 1));
    }
    // "a,b-c,...": each a port or a range; a text that breaks off keeps what came before.
    std::size_t at = 0;
    while (at < reserved.size() && reserved[at] != '\n') {
        unsigned long first = 0;
        unsigned long last = 0;
        if (!ReadPort(reserved, &at, &first)) break;
        last = first;
        if (at < reserved.size() && reserved[at] == '-') {
            ++at;
            if (!ReadPort(reserved, &at, &last) || last < first) break;
        }
        const unsigned long lowest = ports.low;
        const unsigned long highest = ports.high;
        // Only the part of a reserved run inside [low, high] is kept, and with an empty range (low
        // above high) nothing is.
        for (unsigned long port = std::max(first, lowest); port <= std::min(last, highest); ++port)
            ports.reserved.push_back(std::uint16_t(port));
        if (at < reserved.size() && reserved[at] == ',')
            ++at;
        else if (at < reserved.size() && reserved[at] != '\n')
            break;
    }
    std::sort(ports.reserved.begin(), ports.reserved.end());
    ports.reserved.erase(std::unique(ports.reserved.begin(), ports.reserved.end()),
                         ports.reserved.end());
    return ports;
}

PortRange EphemeralPorts() {
    return ParsePortRange(ReadWhole("/proc/sys/net/ipv4/ip_local_port_range"),
                          ReadWhole("/proc/sys/net/ipv4/ip_local_reserved_ports"));
}

} // namespace platform
