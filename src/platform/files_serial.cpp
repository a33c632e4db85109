// Serial ports: the Windows state record and time-outs on top of terminal settings.
#include "platform/comm_termios.h"
#include "platform/files_internal.h"

#include <cerrno>

#include <termios.h>

namespace winfs {

namespace {

// Pairs a numeric baud rate with its termios speed constant.
struct Rate {
    std::uint32_t baud;
    speed_t speed;
};

const Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};

// The terminal's settings of a handle; fails with 1 for a handle that is no terminal.
bool TerminalOf(Handle handle, struct termios& t) {
    detail::OpenRecord record;
    // The handle must be in the open-handle table, and tcgetattr then fails on anything that is
    // not a terminal.
    if (!detail::LookUp(handle, record)) return detail::Fail(kErrorInvalidHandle, EBADF);
    if (::tcgetattr(handle, &t) != 0)
        return detail::FailErrno(errno, "", detail::ErrorContext::Generic);
    return true;
}

} // namespace

bool CommStateToTermios(const CommState& state, struct termios& t) {
    const Rate* rate = nullptr;
    // Only exact table rates are accepted: 9600 maps to B9600, while 9601 makes the call return
    // false with t unchanged.
    for (const Rate& r : kRates)
        if (r.baud == state.baudRate) rate = &r;
    if (rate == nullptr || state.byteSize < 5 || state.byteSize > 8 || state.parity > 4 ||
        state.stopBits > 2)
        return false;
    struct termios changed = t;
    ::cfsetispeed(&changed, rate->speed);
    ::cfsetospeed(&changed, rate->speed);
    // Size, parity and stop-bit flags are cleared first, so no old setting survives.
    changed.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    // byteSize 5..8 indexes CS5..CS8, so 8 gives kSizes[3], which is CS8.
    changed.c_cflag |= kSizes[state.byteSize - 5];
    // The parity index is 0 for none, 1 for odd, 2 for even, 3 for CMSPAR with PARODD (parity bit
    // always 1) and 4 for CMSPAR alone (parity bit always 0).
    static const tcflag_t kParity[] = {0, PARENB | PARODD, PARENB, PARENB | PARODD | CMSPAR,
                                       PARENB | CMSPAR};
    changed.c_cflag |= kParity[state.parity];
    // Both 1 and 2 set CSTOPB.
    if (state.stopBits != 0) changed.c_cflag |= CSTOPB;
    t = changed;
    return true;
}

CommState CommStateFromTermios(const struct termios& t) {
    CommState state{};
    const speed_t speed = ::cfgetospeed(&t);
    for (const Rate& r : kRates)
        if (r.speed == speed) state.baudRate = r.baud;
    // A size not matched in kSizes reads as 8.
    state.byteSize = 8;
    for (int i = 0; i < 4; ++i)
        if ((t.c_cflag & CSIZE) == kSizes[i]) state.byteSize = static_cast<std::uint8_t>(5 + i);
    if (t.c_cflag & PARENB) {
        const bool odd = (t.c_cflag & PARODD) != 0;
        state.parity = (t.c_cflag & CMSPAR) ? (odd ? 3 : 4) : (odd ? 1 : 2);
    }
    // Reading back gives 1 for 5-bit bytes and 2 otherwise.
    if (t.c_cflag & CSTOPB) state.stopBits = state.byteSize == 5 ? 1 : 2;
    return state;
}

bool GetCommState(Handle handle, CommState* state) {
    struct termios t;
    if (!TerminalOf(handle, t)) return false;
    if (state != nullptr) *state = CommStateFromTermios(t);
    return true;
}

bool SetCommState(Handle handle, const CommState& state) {
    struct termios t;
    if (!TerminalOf(handle, t)) return false;
    if (!CommStateToTermios(state, t)) return detail::Fail(kErrorInvalidParameter, EINVAL);
    if (::tcsetattr(handle, TCSANOW, &t) != 0)
        return detail::FailErrno(errno, "", detail::ErrorContext::Generic);
    return true;
}

bool GetCommTimeouts(Handle handle, CommTimeouts* timeouts) {
    struct termios t;
    if (!TerminalOf(handle, t)) return false;
    detail::OpenRecord record;
    detail::LookUp(handle, record);
    // Time-outs that were never stored read as all zeros.
    if (timeouts != nullptr) *timeouts = record.hasTimeouts ? record.timeouts : CommTimeouts{};
    return true;
}

bool SetCommTimeouts(Handle handle, const CommTimeouts& timeouts) {
    struct termios t;
    if (!TerminalOf(handle, t)) return false;
    // Reads wait in poll() for as long as the time-outs say, then take what has arrived; the
    // terminal itself must then return at once.
    const bool waitsHere = timeouts.readIntervalTimeout == kMaxDword ||
                           timeouts.readTotalTimeoutMultiplier != 0 ||
                           timeouts.readTotalTimeoutConstant != 0;
    // VMIN 0 with VTIME 0 makes read return at once with whatever is buffered. VMIN 1 blocks until
    // at least one byte arrives.
    t.c_cc[VMIN] = waitsHere ? 0 : 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(handle, TCSANOW, &t) != 0)
        return detail::FailErrno(errno, "", detail::ErrorContext::Generic);
    // The time-outs are stored only after tcsetattr succeeded, so a failed call keeps the old
    // ones.
    detail::StoreTimeouts(handle, timeouts);
    return true;
}

} // namespace winfs
