/*
 * Tells from /proc whether a pid still names a live process; GoneWithin repeats that check until
 * it holds or the deadline passes.
 */
#include "support/process_state.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testsupport {

bool Gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    // The loop stops at the third word, the state; a file that cannot be opened leaves field
    // empty, which counts as gone.
    for (int i = 0; i < 3 && stat >> field; ++i) {
    }
    return field.empty() || field == "Z";
}

bool GoneWithin(pid_t pid, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Gone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace testsupport
