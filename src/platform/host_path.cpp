/*
 * Turns the program's own Windows-form paths into host paths. Backslashes become slashes, and the
 * thread is checked for server scope. Network names are refused, port names go to their device
 * settings, and a drive letter is replaced by its folder with "." and ".." folded under it. Last,
 * any missing parts are matched without regard to case.
 */
#include "platform/host_path.h"

#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/host_path_parts.h"
#include "platform/settings.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace winfs {

namespace detail {

char UpperAscii(char c) {
    // Subtracting 32 moves 'a'..'z' onto 'A'..'Z'; every other byte, non-ASCII included, stays as
    // it is.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

std::string PortName(const std::string& path) {
    std::string name = path;
    if (!name.empty() && name.back() == ':') name.pop_back();
    // Example: "com3:" loses its colon, becomes "COM3" and is returned; "COM10" has five bytes and
    // gives "".
    if (name.size() != 4) return {};
    for (char& c : name)
        c = UpperAscii(c);
    const bool port = name.compare(0, 3, "LPT") == 0 || name.compare(0, 3, "COM") == 0;
    return port && name[3] >= '1' && name[3] <= '6' ? name : std::string();
}

std::uint32_t PortPath(const std::string& port, HostPath& out) {
    const auto node = platform::Setting((std::string(kDeviceSettingPrefix) + port).c_str());
    if (!node) return kErrorFileNotFound;
    out.path = *node;
    out.device = true;
    return 0;
}

bool FindNoCase(const std::string& folder, const std::string& name, std::string& found) {
    // An empty folder stands for the working folder, since ResolveCase begins a relative path with
    // nothing resolved.
    const Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd.Valid() && FindNoCaseAt(fd.Get(), name, found);
}

} // namespace detail

namespace {

using detail::UpperAscii;

// The folder of a drive joined with the rest of a drive path. Windows resolves "." and ".."
// before it looks at a path and never lets ".." rise above a drive's root; doing the same keeps
// the drive's folder the top of what the drive can name.
std::string DrivePath(const std::string& root, const std::string& rest) {
    std::vector<std::string> parts;
    std::string::size_type pos = 0;
    // "<=" lets the part after the last slash, or an empty rest, be handled; pos then passes the
    // size. Example: root "/data", rest "/a/../b/" leaves parts [b] and gives "/data/b/".
    while (pos <= rest.size()) {
        std::string::size_type slash = rest.find('/', pos);
        if (slash == std::string::npos) slash = rest.size();
        const std::string part = rest.substr(pos, slash - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = slash + 1;
    }
    std::string out = root;
    for (const std::string& part : parts) {
        // This check keeps a root of "/" from gaining a doubled slash.
        if (out.back() != '/') out += '/';
        out += part;
    }
    // The trailing slash is kept only when some part followed the root.
    if (!parts.empty() && !rest.empty() && rest.back() == '/') out += '/';
    return out;
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void ResolveCase(std::string& path) {
    // An existing path is taken as given, so the lookup by case runs only when something is
    // missing.
    if (path.empty() || Exists(path)) return;
    std::string done; // the resolved part, ending in '/' unless empty
    std::string::size_type pos = 0;
    while (pos < path.size()) {
        std::string::size_type slash = path.find('/', pos);
        const bool last = slash == std::string::npos;
        if (last) slash = path.size();
        std::string part = path.substr(pos, slash - pos);
        // Parts that exist, and empty, "." or ".." parts from "//" or unresolved text, are copied
        // unchanged.
        if (!part.empty() && part != "." && part != ".." && !Exists(done + part)) {
            std::string found;
            if (!detail::FindNoCase(done, part, found)) {
                // The first part without a match and everything after it keep the spelling they
                // were given.
                path = done + path.substr(pos);
                return;
            }
            part = found;
        }
        done += part;
        if (!last) done += '/';
        pos = slash + 1;
    }
    path = done;
}

} // namespace

std::uint32_t ToHostPath(const char* path, HostPath& out) {
    // Cleared first, so a refusal leaves an empty path with device false.
    out = HostPath{};
    if (path == nullptr) return kErrorPathNotFound;
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    // The server's paths are only ever resolved into places (server_path.h), never into text
    // that a later call would look up again.
    if (InServerPathScope()) return kErrorAccessDenied;
    // This test comes after the backslash conversion, so "\\host\share" is caught as
    // "//host/share".
    if (p.size() >= 2 && p[0] == '/' && p[1] == '/') return kErrorBadNetPath;

    const std::string port = detail::PortName(p);
    if (!port.empty()) return detail::PortPath(port, out);

    // An empty path gives '\0', which fails the letter test.
    const char letter = UpperAscii(p.empty() ? '\0' : p[0]);
    if (p.size() >= 2 && p[1] == ':' && letter >= 'A' && letter <= 'Z') {
        const auto setting = platform::Setting((std::string(kDriveSettingPrefix) + letter).c_str());
        // Without a setting, C: stands for "/". Any other letter without one gets an empty root
        // and error 3.
        const std::string root = setting ? *setting : letter == 'C' ? "/" : "";
        if (root.empty()) return kErrorPathNotFound;
        // Example: "C:\a\b" arrives as "C:/a/b"; with root "/" and rest "/a/b" it becomes "/a/b".
        p = DrivePath(root, p.substr(2));
    }
    ResolveCase(p);
    out.path = p;
    return 0;
}

} // namespace winfs
