/*
 * Works with process ids as numbered in the adapter's /proc. OuterPidOfChild finds a child by the
 * last id on its NSpid line. SetNextPid writes to ns_last_pid to choose the id the next process
 * gets. GiveUpCapabilities empties this process's capability sets.
 */
#include "platform/namespace_pid.h"

#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

pid_t OuterPidOfChild(pid_t inner) {
    char self[32] = {};
    // readlink does not end the text with a null, so got bounds the string built from it.
    const ssize_t got = readlink("/proc/self", self, sizeof self - 1);
    if (got <= 0) return 0;
    const std::string guard(self, static_cast<std::size_t>(got));
    // The children file of the main task, whose id is the process's own, lists the ids of its
    // children, separated by spaces.
    std::istringstream children(ReadWhole("/proc/" + guard + "/task/" + guard + "/children"));
    long child = 0;
    while (children >> child) {
        std::istringstream status(ReadWhole("/proc/" + std::to_string(child) + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("NSpid:", 0) != 0) continue;
            std::istringstream ids(line.substr(6));
            long id = 0;
            long last = 0;
            // NSpid goes from the outermost namespace shown to the innermost. The last id read is
            // therefore the child's id in its own namespace.
            while (ids >> id)
                last = id;
            if (last == inner) return static_cast<pid_t>(child);
        }
    }
    return 0;
}

bool SetNextPid(pid_t next) {
    // The file stands for the namespace of whoever writes it, whatever /proc it is reached
    // through.
    const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel hands out the id after the last one. Writing 41 makes 42 next, or the lowest free
    // id above it.
    const std::string text = std::to_string(next - 1);
    const bool set = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return set;
}

void GiveUpCapabilities() {
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    // Passing capset all-zero data empties the effective, permitted and inheritable sets.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    syscall(SYS_capset, &header, none);
}

} // namespace platform
