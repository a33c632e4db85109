// The ports a search of our own may take for port 0: the kernel's texts read as the kernel means
// them, and anything else left at the defaults rather than trusted.
#include "platform/port_range.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PortRangeTest, ReadsTheKernelsRangeAndReservedPorts) {
    using Ports = std::vector<std::uint16_t>;
    struct Case {
        const char* range;
        const char* reserved;
        std::uint16_t low;
        std::uint16_t high;
        Ports expected;
    };
    const Case cases[] = {
        {"32768\t60999\n", "\n", 32768, 60999, {}},
        {"40000 40009", "40009,40001-40003,8080,40002\n", 40000, 40009, {40001, 40002, 40003, 40009}},
        // A reserved range that reaches past the range counts within it only.
        {"40000 40009", "39990-40001,40008-65535", 40000, 40009, {40000, 40001, 40008, 40009}},
        // The ports under 1024 are not the user's to bind.
        {"1 2000", "", 1024, 2000, {}},
        {"10 20", "", 1024, 1023, {}},
        // What does not read as the kernel writes it: the defaults, or what came before it.
        {"60999 32768", "", 32768, 60999, {}},
        {"", "", 32768, 60999, {}},
        {"32768 70000", "", 32768, 60999, {}},
        {"40000 40009", "40002,x,40004", 40000, 40009, {40002}},
        {"40000 40009", "40005-40003,40004", 40000, 40009, {}},
        {"40000 40009", "400050", 40000, 40009, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.range) + " | " + c.reserved);
        const platform::PortRange ports = platform::ParsePortRange(c.range, c.reserved);
        EXPECT_EQ(ports.low, c.low);
        EXPECT_EQ(ports.high, c.high);
        EXPECT_EQ(ports.reserved, c.expected);
        for (const std::uint16_t port : c.expected)
            EXPECT_TRUE(ports.Reserved(port)) << port;
        EXPECT_FALSE(ports.Reserved(std::uint16_t(c.low == 1024 ? 1500 : 40006)));
    }
}

} // namespace
