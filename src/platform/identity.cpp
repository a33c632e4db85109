/*
 * Reports the login name, home folder and host name. The name prefers the user database over
 * $USER, the home prefers $HOME over the database, and any failure gives "".
 */
#include "platform/identity.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

// A field of the effective user's entry in the user database, or "" when there is none.
std::string UserEntryField(char* passwd::*field) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it knows no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->*field != nullptr) {
        return found->*field;
    }
    return "";
}

} // namespace

std::string LoginUserName() {
    std::string name = UserEntryField(&passwd::pw_name);
    if (!name.empty()) return name;
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return home;
    return UserEntryField(&passwd::pw_dir);
}

std::string MachineName() {
    char name[256] = {};
    // Passing one byte less keeps the zeroed last byte as a terminator if the name is cut short.
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

} // namespace platform
