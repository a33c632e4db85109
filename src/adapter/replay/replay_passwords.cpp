#include "adapter/replay/replay_passwords.h"

#include "lib_base/md5.h"
#include "lib_ssl/digest.h"
#include "platform/settings.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace replay {

namespace {

// Built-in values: archives made for this import with the defaults carry passwords made from
// these. They protect nothing against someone who has the program; a deployment that wants
// archives of its own sets both settings.
constexpr char kDefaultPassword[] =
    "F7zDo2HFTxjbE0QbbCLv7QvP2piVERNtZYQqnDmTZ740KFbHqhq5OuRIgRhMvtcp";
constexpr char kFallbackPassword[] =
    "zLTNnf6jIyxxgduLOQJYsNQitpmelTGmEXwRqHMyT2f0uozPtYPDNMGW9xOXIlGF7B1yWA4IYwOVvMmJjp85mF2Lv"
    "NS6NvmQReMy8tH1fgsl8BRWnsW3kMgPu2oZj6BQqXWLSeqSJsp5fyw7QGrmnqnzQoNkfHqddhUE09fJO6O25qHK"
    "vDmqx9gBYcvVUIhZZbfccHZepvdd0XbpztH7LP3ZHRqP2uOOIlqcaGCjQxShxjwKZBhHX7nPeaxp68Nh";
static_assert(sizeof kDefaultPassword - 1 == 64, "the default password has 64 characters");
static_assert(sizeof kFallbackPassword - 1 == 256, "the fallback password has 256 characters");

} // namespace

bool ReadPasswordFile(const std::string& path, std::string* password, std::string* why) {
    // A password is one line; more than this is no password file.
    constexpr std::size_t kLongest = 4096;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    std::string text(kLongest + 1, '\0');
    ssize_t n = -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        *why = "it is not a regular file";
    else if ((n = ::read(fd, &text[0], text.size())) < 0)
        *why = std::strerror(errno);
    ::close(fd);
    if (n < 0) return false;
    text.resize(static_cast<std::size_t>(n));
    const std::size_t end = text.find('\n');
    if (end == std::string::npos && text.size() > kLongest) {
        *why = "its first line is longer than 4096 bytes";
        return false;
    }
    if (end != std::string::npos) text.resize(end);
    if (!text.empty() && text.back() == '\r') text.pop_back();
    *password = text;
    return true;
}

std::string DefaultPassword() {
    return platform::Setting(kDefaultPasswordSetting).value_or(kDefaultPassword);
}

std::string FallbackPassword() {
    return platform::Setting(kFallbackPasswordSetting).value_or(kFallbackPassword);
}

std::string DerivePassword(std::string_view base, std::string_view logSizeText) {
    std::string password(base);
    password.append(logSizeText);
    // Thirteen passes over one digest object: once finalised it keeps its digest, so the
    // passes after the first leave the text as the first made it.
    MD5 md5;
    char hex[33];
    for (int pass = 0; pass < 13; ++pass) {
        md5.update(password.data(), static_cast<std::uint32_t>(password.size()));
        md5.finalize();
        if (md5.hexdigest(hex) == 32) password.assign(hex, 32);
    }
    for (int pass = 0; pass < 6; ++pass) {
        const tString digest = Valdane::MessageDigest::GetSHA512(
            tString(password.data(), static_cast<int>(password.size())), 2);
        password.assign(digest.c_str(), static_cast<std::size_t>(digest.Length()));
    }
    return password;
}

} // namespace replay
