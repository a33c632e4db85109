// The paths the server sends: Windows paths, each resolved beneath the folder of its drive.
#include "platform/files.h"
#include "platform/host_path.h"
#include "platform/host_path_parts.h"
#include "platform/settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winfs {

namespace {

// As many links as the kernel follows on one path.
constexpr int kMaxLinks = 40;

thread_local int t_serverScopes = 0;

bool FilesOff() {
    const auto value = platform::Setting(kServerFilesSetting);
    if (!value) return false;
    std::string v;
    for (char c : *value)
        v += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return v == "off" || v == "0" || v == "no" || v == "false";
}

std::string HomeFolder() {
    if (const auto home = platform::Setting("HOME")) return *home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr)
        return found->pw_dir;
    return "/";
}

// The parts of a path between its separators, empty and "." parts left out ("/" has none).
std::vector<std::string> PartsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type pos = 0;
    while (pos <= path.size()) {
        std::string::size_type slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(pos, slash - pos);
        if (!part.empty() && part != ".") parts.push_back(part);
        pos = slash + 1;
    }
    return parts;
}

std::string Join(const std::string& root, const std::vector<std::string>& parts) {
    std::string out = root;
    for (const std::string& part : parts) {
        if (out.empty() || out.back() != '/') out += '/';
        out += part;
    }
    return out;
}

// Makes each missing folder of the absolute path, readable by its owner only.
bool MakeOwnFolders(const std::string& path) {
    for (std::string::size_type i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        const std::string folder = path.substr(0, i);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The real path of the folder a drive letter stands for; 3 when it has none.
std::uint32_t DriveRoot(char letter, std::string& real) {
    const auto setting = platform::Setting((std::string(kDriveSettingPrefix) + letter).c_str());
    std::string root;
    if (setting) {
        root = *setting;
    } else if (letter == 'C') {
        root = DefaultServerDriveC();
        if (!MakeOwnFolders(root)) return kErrorPathNotFound;
    } else {
        return kErrorPathNotFound;
    }
    char* resolved = ::realpath(root.c_str(), nullptr);
    if (resolved == nullptr) return kErrorPathNotFound;
    real = resolved;
    std::free(resolved);
    struct stat st;
    if (::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrorPathNotFound;
    return 0;
}

bool ReadLink(const std::string& path, std::string& target) {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return !target.empty();
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Walks parts beneath the real folder root as the kernel would, but following a link only while
// it stays beneath root. out is root joined with the real parts found and, from the first part
// that does not exist, the rest as given ("." and ".." still resolved).
std::uint32_t ResolveBeneath(const std::string& root, const std::vector<std::string>& parts,
                             LastPart last, std::string& out) {
    const std::vector<std::string> rootParts = PartsOf(root);
    std::vector<std::string> done;
    std::deque<std::string> todo(parts.begin(), parts.end());
    int links = 0;
    while (!todo.empty()) {
        std::string part = todo.front();
        todo.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Only a link's target holds "..": one that rises above the root leads out.
            if (done.empty()) return kErrorAccessDenied;
            done.pop_back();
            continue;
        }
        const std::string folder = Join(root, done);
        struct stat st;
        if (::lstat(Join(folder, {part}).c_str(), &st) != 0) {
            std::string found;
            if (errno != ENOENT || !detail::FindNoCase(folder, part, found) ||
                ::lstat(Join(folder, {found}).c_str(), &st) != 0) {
                done.push_back(part);
                continue;
            }
            part = found;
        }
        if (!S_ISLNK(st.st_mode) || (todo.empty() && last == LastPart::Itself)) {
            done.push_back(part);
            continue;
        }
        if (++links > kMaxLinks) return kErrorCantResolveFilename;
        std::string target;
        if (!ReadLink(Join(folder, {part}), target)) return kErrorAccessDenied;
        std::vector<std::string> next;
        for (std::string::size_type pos = 0; pos <= target.size();) {
            std::string::size_type slash = target.find('/', pos);
            if (slash == std::string::npos) slash = target.size();
            const std::string p = target.substr(pos, slash - pos);
            if (!p.empty() && p != ".") next.push_back(p);
            pos = slash + 1;
        }
        if (target[0] == '/') {
            // An absolute link is followed when its target, read as a path, lies beneath root.
            std::vector<std::string> absolute;
            for (const std::string& p : next) {
                if (p != "..")
                    absolute.push_back(p);
                else if (!absolute.empty())
                    absolute.pop_back();
            }
            if (absolute.size() < rootParts.size()) return kErrorAccessDenied;
            for (std::size_t i = 0; i < rootParts.size(); ++i)
                if (absolute[i] != rootParts[i]) return kErrorAccessDenied;
            done.clear();
            next.assign(absolute.begin() + static_cast<long>(rootParts.size()), absolute.end());
        }
        todo.insert(todo.begin(), next.begin(), next.end());
    }
    out = Join(root, done);
    return 0;
}

} // namespace

ServerPathScope::ServerPathScope() {
    ++t_serverScopes;
}

ServerPathScope::~ServerPathScope() {
    --t_serverScopes;
}

bool InServerPathScope() {
    return t_serverScopes > 0;
}

std::string DefaultServerDriveC() {
    std::string data;
    // The XDG base-directory rules ignore a relative XDG_DATA_HOME.
    if (const auto xdg = platform::Setting("XDG_DATA_HOME"); xdg && (*xdg)[0] == '/')
        data = *xdg;
    else
        data = Join(HomeFolder(), {".local", "share"});
    return Join(data, {"nexal-dap", "drive-c"});
}

bool StaysBeneath(const HostPath& scope, const std::string& hostPath) {
    if (!scope.confined) return true;
    const std::string& root = scope.root;
    const bool below = hostPath == root || (hostPath.compare(0, root.size(), root) == 0 &&
                                            (root == "/" || hostPath[root.size()] == '/'));
    if (!below) return false;
    std::string ignored;
    return ResolveBeneath(root, PartsOf(hostPath.substr(root.size())), LastPart::Follow, ignored) ==
           0;
}

namespace detail {

std::uint32_t ServerHostPath(const std::string& path, LastPart last, HostPath& out) {
    if (FilesOff()) return kErrorAccessDenied;
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') return kErrorBadNetPath;
    const std::string port = PortName(path);
    if (!port.empty()) return PortPath(port, out);

    char letter = 'C';
    std::string rest = path;
    const char first = UpperAscii(path.empty() ? '\0' : path[0]);
    if (path.size() >= 2 && path[1] == ':' && first >= 'A' && first <= 'Z') {
        letter = first;
        rest = path.substr(2);
    }
    // Absolute or relative, a path starts at its drive's root: that is every drive's current
    // folder here.
    std::string root;
    if (const std::uint32_t refused = DriveRoot(letter, root)) return refused;
    std::vector<std::string> parts;
    for (const std::string& part : PartsOf(rest)) {
        if (part != "..")
            parts.push_back(part);
        else if (!parts.empty())
            parts.pop_back();
    }
    if (const std::uint32_t refused = ResolveBeneath(root, parts, last, out.path)) return refused;
    if (!parts.empty() && rest.back() == '/') out.path += '/';
    out.confined = true;
    out.root = root;
    return 0;
}

} // namespace detail

} // namespace winfs
