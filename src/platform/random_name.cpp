#include "platform/random_name.h"

#include <cerrno>
#include <chrono>
#include <random>

#include <sys/random.h>
#include <unistd.h>

namespace platform {

std::string RandomName(std::size_t length) {
    static const char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr unsigned kCount = sizeof kLetters - 1;
    std::string name;
    while (name.size() < length) {
        unsigned char bytes[32];
        ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            // No kernel source (a very old kernel): the clock and a random device's seed still
            // differ from any name someone could have planted in advance.
            std::seed_seq seed{static_cast<unsigned>(std::random_device{}()),
                               static_cast<unsigned>(
                                   std::chrono::steady_clock::now().time_since_epoch().count()),
                               static_cast<unsigned>(::getpid())};
            std::mt19937 generator(seed);
            for (unsigned char& b : bytes)
                b = static_cast<unsigned char>(generator());
            got = sizeof bytes;
        }
        // Bytes at or above the last whole multiple of the count are dropped: no letter is drawn
        // more often than another.
        for (ssize_t i = 0; i < got && name.size() < length; ++i)
            if (bytes[i] < 256 - 256 % kCount) name += kLetters[bytes[i] % kCount];
    }
    return name;
}

} // namespace platform
