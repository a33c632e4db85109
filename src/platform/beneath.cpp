#include "platform/beneath.h"

#include "platform/files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>

#include <dirent.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace winfs::detail {

namespace {

// As many links as the kernel follows on one path.
constexpr int kMaxLinks = 40;

std::atomic<Resolver> g_resolver{Resolver::Kernel};
std::atomic<PlaceWatch> g_watch{nullptr};

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::string::size_type i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

std::string Join(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out;
}

// The target of the link open (O_PATH | O_NOFOLLOW) as fd; false when it cannot be read or is
// empty.
bool ReadLinkAt(int fd, std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(fd, "", buffer, sizeof buffer);
    // A target as long as the buffer may have been cut: the kernel follows none that long.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buffer)) return false;
    target.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

// The folder holding the last part, opened by the kernel beneath the drive's folder; the place
// when the kernel's resolution agrees with the drive's rules without more ado (the folder and
// the last part exist as named, or the last part is a new name, and no link is left to follow),
// false to leave the path to the walk.
bool ResolveByKernel(const DriveFolder& drive, const std::vector<std::string>& parts,
                     LastPart last, Place& out) {
    Fd folder; // none: the drive's folder itself
    if (parts.size() > 1) {
        struct open_how how {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const std::string path = Join(parts, parts.size() - 1);
        folder.Reset(static_cast<int>(::syscall(SYS_openat2, drive.fd.Get(), path.c_str(), &how,
                                                sizeof how)));
        if (!folder.Valid()) {
            if (errno == ENOSYS) g_resolver.store(Resolver::Walk);
            return false;
        }
    }
    const int dir = folder.Valid() ? folder.Get() : drive.fd.Get();
    std::string name = parts.back();
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return false;
        std::string found;
        if (FindNoCaseAt(dir, name, found)) {
            if (::fstatat(dir, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
            name = found;
        } else {
            st.st_mode = 0; // a new name
        }
    }
    if (S_ISLNK(st.st_mode) && last == LastPart::Follow) return false;
    out.folder = std::move(folder);
    out.name = name;
    return true;
}

// One thing the walk has reached: a folder, or (only on top) something else.
struct Step {
    std::string name;
    dev_t dev;
    ino_t ino;
    bool folder;
};

class Walk {
public:
    Walk(const DriveFolder& drive, const std::vector<std::string>& parts, LastPart last)
        : drive_(drive), last_(last), todo_(parts.begin(), parts.end()) {}

    std::uint32_t Run(Place& out);

private:
    std::uint32_t Up();
    std::uint32_t Follow(int link);
    std::uint32_t Look(std::string part);
    std::uint32_t Finish(Place& out);
    // The folder below the top one, opened from it by ".." and checked to be the one the walk
    // came through.
    Fd Parent() const;

    const DriveFolder& drive_;
    LastPart last_;
    std::deque<std::string> todo_;
    std::vector<Step> steps_; // steps_[0] is the drive's folder
    Fd current_;              // the top folder of steps_
    // Parts below something that is missing or no folder, and why the first could not be had.
    std::vector<std::string> tail_;
    int broken_ = 0;
    int links_ = 0;
};

std::uint32_t Walk::Run(Place& out) {
    steps_.push_back(Step{"", drive_.dev, drive_.ino, true});
    current_ = Dup(drive_.fd.Get());
    if (!current_.Valid()) return kErrorTooManyOpenFiles;
    while (!todo_.empty()) {
        std::string part = std::move(todo_.front());
        todo_.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (const std::uint32_t refused = Up()) return refused;
        } else if (!tail_.empty()) {
            tail_.push_back(part);
        } else if (!steps_.back().folder) {
            broken_ = ENOTDIR;
            tail_.push_back(part);
        } else if (const std::uint32_t refused = Look(std::move(part))) {
            return refused;
        }
    }
    return Finish(out);
}

std::uint32_t Walk::Look(std::string part) {
    Fd fd(::openat(current_.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Valid() && errno == ENOENT) {
        std::string found;
        if (FindNoCaseAt(current_.Get(), part, found)) {
            part = found;
            fd.Reset(::openat(current_.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        }
    }
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0) {
        broken_ = errno;
        tail_.push_back(part);
        return 0;
    }
    if (S_ISLNK(st.st_mode) && (!todo_.empty() || last_ == LastPart::Follow))
        return Follow(fd.Get());
    steps_.push_back(Step{part, st.st_dev, st.st_ino, S_ISDIR(st.st_mode)});
    if (S_ISDIR(st.st_mode)) current_ = std::move(fd);
    return 0;
}

std::uint32_t Walk::Follow(int link) {
    if (++links_ > kMaxLinks) return kErrorCantResolveFilename;
    std::string target;
    if (!ReadLinkAt(link, target)) return kErrorAccessDenied;
    std::vector<std::string> next = PartsOf(target);
    if (target[0] == '/') {
        // An absolute link is followed when its target, read as a path, lies beneath the
        // drive's real path; the walk then starts again at the drive's folder.
        std::vector<std::string> absolute;
        for (const std::string& p : next) {
            if (p != "..")
                absolute.push_back(p);
            else if (!absolute.empty())
                absolute.pop_back();
        }
        const std::vector<std::string> root = DriveParts(drive_);
        if (absolute.size() < root.size()) return kErrorAccessDenied;
        for (std::size_t i = 0; i < root.size(); ++i)
            if (absolute[i] != root[i]) return kErrorAccessDenied;
        next.assign(absolute.begin() + static_cast<long>(root.size()), absolute.end());
        steps_.resize(1);
        current_ = Dup(drive_.fd.Get());
        if (!current_.Valid()) return kErrorTooManyOpenFiles;
    }
    todo_.insert(todo_.begin(), next.begin(), next.end());
    return 0;
}

std::uint32_t Walk::Up() {
    if (!tail_.empty()) {
        tail_.pop_back();
        if (tail_.empty()) broken_ = 0;
        return 0;
    }
    if (!steps_.back().folder) {
        steps_.pop_back();
        return 0;
    }
    // Only a link's target holds "..": one that rises above the drive's folder leads out.
    if (steps_.size() == 1) return kErrorAccessDenied;
    Fd up = Parent();
    if (!up.Valid()) return kErrorAccessDenied;
    steps_.pop_back();
    current_ = std::move(up);
    return 0;
}

Fd Walk::Parent() const {
    Fd up(::openat(current_.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const Step& below = steps_[steps_.size() - 2];
    struct stat st;
    if (!up.Valid() || ::fstat(up.Get(), &st) != 0 || st.st_dev != below.dev ||
        st.st_ino != below.ino)
        return Fd();
    return up;
}

std::uint32_t Walk::Finish(Place& out) {
    if (!tail_.empty()) {
        if (tail_.size() == 1 && steps_.back().folder) {
            // A new name in a folder that exists.
            out.name = tail_.back();
        } else {
            // What the path named, for the record; no call gets past the error.
            out.broken = broken_ != 0 ? broken_ : ENOENT;
            std::vector<std::string> named = tail_;
            if (!steps_.back().folder) named.insert(named.begin(), steps_.back().name);
            out.name = Join(named, named.size());
        }
        out.folder = std::move(current_);
        return 0;
    }
    if (!steps_.back().folder) {
        out.name = steps_.back().name;
        out.folder = std::move(current_);
        return 0;
    }
    if (steps_.size() == 1) {
        out.name = ".";
        out.folder = std::move(current_);
        return 0;
    }
    // A folder is acted on by its name in the folder that holds it.
    out.folder = Parent();
    if (!out.folder.Valid()) return kErrorAccessDenied;
    out.name = steps_.back().name;
    return 0;
}

} // namespace

std::vector<std::string> PartsOf(const std::string& path) {
    std::vector<std::string> parts;
    std::string::size_type pos = 0;
    while (pos <= path.size()) {
        std::string::size_type slash = path.find('/', pos);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(pos, slash - pos);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        pos = slash + 1;
    }
    return parts;
}

std::vector<std::string> DriveParts(const DriveFolder& drive) {
    // As the kernel names the open folder, or as realpath finds it where /proc is not there.
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(drive.fd.Get())).c_str(),
                                 buffer, sizeof buffer);
    if (n > 0 && n < static_cast<ssize_t>(sizeof buffer) && buffer[0] == '/')
        return PartsOf(std::string(buffer, static_cast<std::size_t>(n)));
    char* resolved = ::realpath(drive.path.c_str(), nullptr);
    if (resolved == nullptr) return PartsOf(drive.path);
    std::vector<std::string> parts = PartsOf(resolved);
    std::free(resolved);
    return parts;
}

bool FindNoCaseAt(int folder, const std::string& name, std::string& found) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string candidate = entry->d_name;
        if (SameNoCase(candidate, name) && (!any || candidate < found)) {
            found = candidate;
            any = true;
        }
    }
    ::closedir(dir);
    return any;
}

namespace {

std::uint32_t Resolve(const std::shared_ptr<const DriveFolder>& drive,
                      const std::vector<std::string>& parts, LastPart last, Place& out) {
    out.confined = true;
    out.followLast = false;
    out.drive = drive;
    out.parts = parts;
    if (parts.empty()) {
        out.name = ".";
        return 0;
    }
    // The kernel takes paths as they are: a part that only the walk resolves stays with it.
    bool plain = true;
    for (const std::string& part : parts)
        plain = plain && part != "..";
    if (plain && g_resolver.load() == Resolver::Kernel && ResolveByKernel(*drive, parts, last, out))
        return 0;
    return Walk(*drive, parts, last).Run(out);
}

} // namespace

std::uint32_t ResolveBeneath(const std::shared_ptr<const DriveFolder>& drive,
                             const std::vector<std::string>& parts, LastPart last, Place& out) {
    const std::uint32_t refused = Resolve(drive, parts, last, out);
    if (refused == 0) {
        if (const PlaceWatch watch = g_watch.load()) watch(out);
    }
    return refused;
}

Resolver ActiveResolver() {
    return g_resolver.load();
}

void UseResolver(Resolver resolver) {
    g_resolver.store(resolver);
}

void WatchPlaces(PlaceWatch watch) {
    g_watch.store(watch);
}

} // namespace winfs::detail
