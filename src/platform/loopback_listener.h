// A TCP port held on both loopback addresses, 127.0.0.1 and ::1.
//
// The two addresses are bound apart: a listener on one leaves the same port free on the other,
// and a client that reaches "localhost" may be given either (many systems resolve it to ::1
// first). Whoever holds the other half would take that client's connection, so the port is held
// on both or not at all. A machine without an IPv6 loopback address has no such other half: the
// IPv4 listener alone then holds the port, and NoIpv6() says why there is none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class LoopbackListener {
public:
    LoopbackListener() = default;
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // Listens on 127.0.0.1:port and [::1]:port. False, with why naming the address that could not
    // be had ("[::1]:4711: Address already in use"), when either is taken or cannot be listened
    // on; nothing is held then.
    //
    // Port 0 takes one port that is free on both. The kernel picks a port free on 127.0.0.1,
    // which says nothing of ::1, and it picks from a fixed part of its range (about a quarter:
    // one parity of the lower half): someone holding ::1 on those ports would leave it nothing to
    // offer. So after kKernelPicks of its picks, every port that the kernel hands out for port 0
    // (platform/port_range.h) is tried in a random order, each once, before it gives up; why then
    // says how many ports were tried.
    bool Listen(std::uint16_t port, std::string* why);
    void Close();

    static constexpr int kKernelPicks = 32;

    std::uint16_t Port() const { return port_; }
    // How many ports the last Listen tried (1 for a port given by number).
    int Tried() const { return tried_; }
    // The listening descriptors (non-blocking, for platform/accept_next.h); Ipv6() is -1 on a
    // machine without ::1.
    int Ipv4() const { return v4_; }
    int Ipv6() const { return v6_; }
    // Where it listens, "127.0.0.1:P" first, then "[::1]:P" unless the machine has no ::1.
    std::vector<std::string> Addresses() const;
    // Why the port is held on 127.0.0.1 alone (the machine has no IPv6 loopback address); empty
    // when it is held on both.
    const std::string& NoIpv6() const { return noIpv6_; }

private:
    enum class Outcome { kListening, kTaken, kFailed };

    // One try; kTaken when either address is in use. A port whose ::1 is taken goes to
    // passedOver (when given) instead of closing.
    Outcome ListenOnce(std::uint16_t port, std::string* why, std::vector<int>* passedOver);
    // Port 0: the kernel's picks, then a search of our own.
    bool ListenAnywhere(std::string* why);

    int v4_ = -1;
    int v6_ = -1;
    std::uint16_t port_ = 0;
    int tried_ = 0;
    std::string noIpv6_;
};

} // namespace platform
