// The translation between a Windows port state and terminal settings, apart from any device
// (a pseudo-terminal keeps neither data bits nor parity, so the whole record is checked here).
#include "platform/comm_termios.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(CommTermiosTest, StatesBecomeTerminalFlagsAndBack) {
    const struct {
        winfs::CommState state;
        speed_t speed;
        tcflag_t flags; // within CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
        // The state CommStateFromTermios should give back. stopBits 1 sets CSTOPB, and it reads
        // back as 1 only for 5-bit bytes; the 7-bit case reads back as 2.
        winfs::CommState back;
    } cases[] = {
        {{9600, 8, 0, 0}, B9600, CS8, {9600, 8, 0, 0}},
        {{19200, 7, 2, 1}, B19200, CS7 | PARENB | CSTOPB, {19200, 7, 2, 2}},
        {{115200, 5, 1, 1}, B115200, CS5 | PARENB | PARODD | CSTOPB, {115200, 5, 1, 1}},
        {{300, 6, 3, 2}, B300, CS6 | PARENB | PARODD | CMSPAR | CSTOPB, {300, 6, 3, 2}},
        {{4000000, 8, 4, 0}, B4000000, CS8 | PARENB | CMSPAR, {4000000, 8, 4, 0}},
    };
    // Only these bits are compared, so the speed and the other control flags do not affect the
    // flags check.
    const tcflag_t fields = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    for (const auto& c : cases) {
        struct termios t;
        std::memset(&t, 0, sizeof t);
        // CS8 and PARENB are set beforehand so the cases show the conversion clears old size and
        // parity bits rather than adding to them; the first case expects plain CS8. CREAD and
        // CLOCAL must survive.
        t.c_cflag = CREAD | CLOCAL | CS8 | PARENB; // what was there before
        ASSERT_TRUE(winfs::CommStateToTermios(c.state, t)) << c.state.baudRate;
        EXPECT_EQ(::cfgetospeed(&t), c.speed);
        EXPECT_EQ(::cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & fields, c.flags) << c.state.baudRate;
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL) << "other flags stay";
        const winfs::CommState back = winfs::CommStateFromTermios(t);
        EXPECT_EQ(back.baudRate, c.back.baudRate);
        EXPECT_EQ(back.byteSize, c.back.byteSize);
        EXPECT_EQ(back.parity, c.back.parity);
        EXPECT_EQ(back.stopBits, c.back.stopBits);
    }
}

TEST(CommTermiosTest, ValuesATerminalCannotTakeLeaveItUnchanged) {
    // Each entry breaks one rule: speed 0 or 12345, 4 or 9 data bits, parity 5, stop bits 3.
    const winfs::CommState refused[] = {
        {0, 8, 0, 0},    {12345, 8, 0, 0}, {9600, 4, 0, 0},
        {9600, 9, 0, 0}, {9600, 8, 5, 0},  {9600, 8, 0, 3},
    };
    for (const winfs::CommState& state : refused) {
        struct termios t;
        // A non-zero fill makes any write, zeroing included, show up in the memcmp.
        std::memset(&t, 0x5A, sizeof t);
        struct termios before = t;
        EXPECT_FALSE(winfs::CommStateToTermios(state, t));
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
    }
}

} // namespace
