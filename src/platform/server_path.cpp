// The paths the server sends: Windows paths, each resolved beneath the folder of its drive.
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/host_path.h"
#include "platform/host_path_parts.h"
#include "platform/server_path.h"
#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winfs {

namespace {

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

// The folder a drive letter stands for, open; 3 when it has none. The setting is the user's, so
// links in it are followed; from here on nothing is looked up by name.
std::uint32_t OpenDrive(char letter, std::shared_ptr<const detail::DriveFolder>& out) {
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
    auto drive = std::make_shared<detail::DriveFolder>();
    drive->fd.Reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!drive->fd.Valid() || ::fstat(drive->fd.Get(), &st) != 0) return kErrorPathNotFound;
    drive->path = root;
    drive->dev = st.st_dev;
    drive->ino = st.st_ino;
    out = std::move(drive);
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

namespace detail {

std::uint32_t LocateServerPath(const std::string& path, LastPart last, Place& out) {
    if (FilesOff()) return kErrorAccessDenied;
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') return kErrorBadNetPath;
    const std::string port = PortName(path);
    if (!port.empty()) {
        HostPath host;
        if (const std::uint32_t missing = PortPath(port, host)) return missing;
        out.name = host.path;
        out.device = true;
        return 0;
    }

    char letter = 'C';
    std::string rest = path;
    const char first = UpperAscii(path.empty() ? '\0' : path[0]);
    if (path.size() >= 2 && path[1] == ':' && first >= 'A' && first <= 'Z') {
        letter = first;
        rest = path.substr(2);
    }
    // Absolute or relative, a path starts at its drive's root: that is every drive's current
    // folder here.
    std::shared_ptr<const DriveFolder> drive;
    if (const std::uint32_t refused = OpenDrive(letter, drive)) return refused;
    std::vector<std::string> parts;
    for (std::string& part : PartsOf(rest)) {
        if (part != "..")
            parts.push_back(std::move(part));
        else if (!parts.empty())
            parts.pop_back();
    }
    // A path that ends in a separator names a folder.
    out.mustBeFolder = !parts.empty() && rest.back() == '/';
    return ResolveBeneath(drive, parts, last, out);
}

} // namespace detail

} // namespace winfs
