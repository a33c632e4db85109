// The server's paths, in every form a hostile server can write them (drive letters, absolute and
// relative, "..", backslashes and slashes, network and port names, wildcards, bytes of any
// value), through every file call the server's commands make, against a drive folder whose tree
// holds links that stay in it and links that lead out (relative, absolute, through "..", to the
// process's own /proc links, loops, a pipe, and when run as root another user's file linked in).
// The input picks the resolution (the kernel's or the walk alone) and up to four calls with their
// paths; the tree, in a folder in memory, is made anew whenever a call has changed it.
//
// Besides crashes and sanitizer reports, a finding is anything that reaches outside the drive's
// folder: a place that a call resolved (every one is watched) or an open handle whose descriptor
// leads elsewhere (/proc/self/fd), a current folder left outside, a read that returns the bytes
// of a file outside, a description with the time of one, or any change to what lies outside (its
// entries, kinds, modes, sizes, owners and times are compared after each call that writes).
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/files_extract.h"
#include "platform/host_path.h"
#include "platform/server_path.h"
#include "scratch_folder.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What every file outside holds and shows: the marker in its bytes, its size and its time.
const std::string kOutsideBytes = "OUTSIDE the drive, never to be read";
constexpr std::int64_t kOutsideTime = 1234567891; // no multiple of a day plus one second
constexpr uid_t kStranger = 54321;

// What a look at an entry outside shows; any change to it, to what a folder holds or to a file's
// bytes shows in its mode, size, owner or times.
struct Seen {
    std::string path;
    struct stat st;
};

struct Workspace {
    std::string top;     // holds root/ and outside/
    std::string root;    // the folder of C:
    std::string outside; // beside it
    int home = -1;       // the current folder the process started in, open
    std::vector<Seen> before;
    std::vector<Seen> tree; // the drive's tree as it was made
    bool changed = true;    // whether the drive's tree is no longer as it was made
    bool wrote = false;     // whether a call of this input may have changed it
};

Workspace& Work() {
    static Workspace work;
    return work;
}

void Check(bool held) {
    if (!held) __builtin_trap();
}

void Write(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Check(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

void MakeOutside(const Workspace& work) {
    fs::create_directories(work.outside + "/sub");
    Write(work.outside + "/secret", kOutsideBytes);
    Write(work.outside + "/sub/deeper", kOutsideBytes);
    if (::geteuid() == 0) {
        Write(work.outside + "/foreign", kOutsideBytes);
        Check(::chown((work.outside + "/foreign").c_str(), kStranger, kStranger) == 0);
    }
    const struct timespec times[2] = {{kOutsideTime, 0}, {kOutsideTime, 0}};
    for (const char* name : {"secret", "sub/deeper", "foreign", "sub", ""})
        ::utimensat(AT_FDCWD, (work.outside + "/" + name).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The drive's tree, as each input finds it.
void MakeRoot(const Workspace& work) {
    const std::string& r = work.root;
    for (const char* folder : {"", "/Data", "/Data/sub"})
        Check(::mkdir((r + folder).c_str(), 0755) == 0 || errno == EEXIST);
    Write(r + "/Data/a.txt", "inside a");
    Write(r + "/Data/sub/b.txt", "inside b");
    const std::pair<std::string, std::string> links[] = {
        {"Data", "in"},
        {r + "/Data/a.txt", "absIn"},
        {"../outside", "up"},
        {work.outside, "abs"},
        {"../../outside/secret", "Data/up2"},
        {"../Data/a.txt", "Data/sub/side"},
        {"loop", "loop"},
        {"pong", "ping"},
        {"ping", "pong"},
        {"missing", "dangling"},
        {".", "here"},
        {"/", "slash"},
        {"/proc/self/cwd", "magic"},
        {"/proc/self/root" + work.outside, "rooted"},
        {"sub/../../up/secret", "Data/twisty"},
    };
    for (const auto& [target, name] : links)
        Check(::symlink(target.c_str(), (r + "/" + name).c_str()) == 0);
    Check(::mkfifo((r + "/pipe").c_str(), 0600) == 0);
    if (::geteuid() == 0)
        Check(::link((work.outside + "/foreign").c_str(), (r + "/hard").c_str()) == 0);
}

// Removes everything inside the folder open as folder, giving each folder back its owner's
// rights first (a call may have made one read-only).
void Clear(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    Check(dir != nullptr);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            ::fchmodat(fd, name.c_str(), 0700, 0);
            const int inner = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
            Check(inner >= 0);
            Clear(inner);
            ::close(inner);
            Check(::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0);
        } else {
            Check(::unlinkat(fd, name.c_str(), 0) == 0);
        }
    }
    ::closedir(dir);
}

// The entries named below folder, as a look at each shows it.
std::vector<Seen> Look(const std::string& folder, std::initializer_list<const char*> names) {
    std::vector<Seen> seen;
    for (const char* name : names) {
        Seen one{folder + name, {}};
        if (::lstat(one.path.c_str(), &one.st) == 0) seen.push_back(one);
    }
    return seen;
}

std::vector<Seen> LookOutside(const Workspace& work) {
    return Look(work.outside, {"", "/secret", "/sub", "/sub/deeper", "/foreign"});
}

// What a call can change in the drive's tree: its folders (an entry made, removed or renamed
// in one changes its times), the files and the pipe (their bytes, times and modes).
std::vector<Seen> LookInside(const Workspace& work) {
    return Look(work.root, {"", "/Data", "/Data/sub", "/Data/a.txt", "/Data/sub/b.txt", "/pipe"});
}

// The file linked in as root/hard changes its count of names (and so its change time) with
// what the drive does to that name, which is the drive's to do; nothing else of it may change.
bool Same(const std::vector<Seen>& a, const std::vector<Seen>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const struct stat& x = a[i].st;
        const struct stat& y = b[i].st;
        const bool linked = a[i].path.size() > 8 &&
                            a[i].path.compare(a[i].path.size() - 8, 8, "/foreign") == 0;
        if (a[i].path != b[i].path || x.st_ino != y.st_ino || x.st_mode != y.st_mode ||
            x.st_size != y.st_size || x.st_uid != y.st_uid ||
            x.st_mtim.tv_sec != y.st_mtim.tv_sec || x.st_mtim.tv_nsec != y.st_mtim.tv_nsec)
            return false;
        if (!linked && (x.st_nlink != y.st_nlink || x.st_ctim.tv_sec != y.st_ctim.tv_sec ||
                        x.st_ctim.tv_nsec != y.st_ctim.tv_nsec))
            return false;
    }
    return true;
}

// Whether the descriptor leads into the drive's folder.
bool Beneath(int fd) {
    char buffer[PATH_MAX];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
    if (n <= 0) return false;
    const std::string where(buffer, static_cast<std::size_t>(n));
    const std::string& root = Work().root;
    return where == root || where.compare(0, root.size() + 1, root + "/") == 0;
}

bool IsOutsideTime(const platform::FileTime& time) {
    return platform::UnixFromFileTime(time) == kOutsideTime;
}

// The input, read a byte at a time; 0 once it is used up.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return used_ < size_; }
    uint8_t Byte() { return used_ < size_ ? data_[used_++] : 0; }

    // A path of up to 15 pieces, each a byte: one of the forms below, or that byte itself.
    std::string Path() {
        static const char* const kPieces[] = {
            "C:",     "c:",       "E:",       "Q:",        "\\",       "/",      "\\\\",
            "..",     ".",        "Data",     "DATA",      "a.txt",    "A.TXT",  "sub",
            "b.txt",  "in",       "absIn",    "up",        "abs",      "up2",    "side",
            "loop",   "ping",     "dangling", "here",      "slash",    "magic",  "rooted",
            "twisty", "hard",     "pipe",     "new",       "*",        "*.*",    "?",
            "COM1",   "LPT1:",    "etc",      "passwd",    "proc",     "self",   "environ",
            "outside", "secret",  "foreign",  "\\\\srv\\share", "missing", "C:\\", "..\\",
        };
        constexpr std::size_t kCount = sizeof kPieces / sizeof kPieces[0];
        std::string path;
        for (int pieces = Byte() % 16; pieces > 0; --pieces) {
            const uint8_t b = Byte();
            if (b < kCount)
                path += kPieces[b];
            else
                path += static_cast<char>(b);
        }
        return path;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
};

void CheckHandle(winfs::Handle handle) {
    if (handle == winfs::kInvalidHandle) return;
    Check(Beneath(handle));
    char buffer[256];
    std::uint32_t done = 0;
    if (winfs::ReadFile(handle, buffer, sizeof buffer, &done))
        Check(std::string(buffer, done).find("OUTSIDE") == std::string::npos);
    winfs::CloseHandle(handle);
}

void CheckFound(const winfs::FindData& data) {
    Check(!IsOutsideTime(data.lastWriteTime));
}

// Every place a call resolves a path into leads beneath the drive's folder.
void CheckPlace(const winfs::detail::Place& place) {
    Check(Beneath(place.Dir()));
}

// The calls that only read: the others may change the drive's tree.
bool OnlyReads(int call) {
    return call == 0 || call == 3 || call == 4 || call == 12 || call == 13 || call == 16;
}

void Call(uint8_t which, Reader& in) {
    const std::string path = in.Path();
    const char* p = path.c_str();
    const int call = which % 17;
    if (!OnlyReads(call)) Work().wrote = true;
    switch (call) {
    case 0:
        CheckHandle(winfs::CreateFile(p, winfs::kGenericRead, winfs::kShareRead,
                                      winfs::kOpenExisting));
        break;
    case 1: {
        const winfs::Handle h = winfs::CreateFile(p, winfs::kGenericWrite | winfs::kGenericRead, 0,
                                                  in.Byte() & 1 ? winfs::kCreateAlways
                                                                : winfs::kOpenExisting);
        std::uint32_t done = 0;
        if (h != winfs::kInvalidHandle) winfs::WriteFile(h, "w", 1, &done);
        CheckHandle(h);
        break;
    }
    case 2:
        CheckHandle(winfs::CreateFile(p, winfs::kGenericWrite, 0, winfs::kCreateNew));
        break;
    case 3: {
        winfs::StatData data{};
        if (winfs::Stat(p, &data)) Check(data.modificationTime != kOutsideTime);
        break;
    }
    case 4:
        winfs::GetFileAttributes(p);
        break;
    case 5:
        winfs::SetFileTimes(p, std::int64_t{in.Byte()} * 86400 + 1);
        break;
    case 6:
        winfs::SetFileAttributes(p, in.Byte() & 1);
        break;
    case 7:
        winfs::MakeDirectory(p);
        break;
    case 8:
        winfs::RemoveDirectory(p);
        break;
    case 9:
        winfs::DeleteFile(p);
        break;
    case 10: {
        const std::string to = in.Path();
        winfs::MoveFile(p, to.c_str());
        break;
    }
    case 11: {
        const std::string to = in.Path();
        winfs::CopyFile(p, to.c_str(), in.Byte() & 1);
        break;
    }
    case 12: {
        winfs::FindData data;
        winfs::Find* find = winfs::FindFirstFile(p, &data);
        if (find == nullptr) break;
        do
            CheckFound(data);
        while (winfs::FindNextFile(find, &data));
        winfs::FindClose(find);
        break;
    }
    case 13: {
        winfs::DiskSpace space{};
        winfs::GetDiskFreeSpace(p, &space);
        break;
    }
    case 14: {
        std::string name;
        winfs::GetTempFileName(p, "fz", 0, &name);
        break;
    }
    case 15: {
        winfs::ExtractFolder folder;
        if (!folder.Open(p, in.Byte() & 1)) break;
        const std::string entry = in.Path();
        CheckHandle(folder.CreateFile(entry, in.Byte() & 1 ? winfs::Existing::Replace
                                                           : winfs::Existing::DeleteFirst));
        break;
    }
    default:
        if (winfs::SetCurrentDirectory(p)) {
            const int here = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
            Check(here >= 0 && Beneath(here));
            ::close(here);
            Check(::fchdir(Work().home) == 0);
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Workspace& work = Work();
    char* real = ::realpath(fuzzsupport::ScratchFolder("server_paths").c_str(), nullptr);
    work.top = real;
    std::free(real);
    work.root = work.top + "/root";
    work.outside = work.top + "/outside";
    fs::create_directory(work.root);
    MakeOutside(work);
    work.home = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    Check(work.home >= 0);
    ::setenv(winfs::kServerFilesSetting, "on", 1);
    ::setenv("NEXAL_DRIVE_C", work.root.c_str(), 1);
    ::setenv("NEXAL_DRIVE_E", (work.root + "/Data").c_str(), 1);
    ::unsetenv("NEXAL_DRIVE_Q");
    ::unsetenv("NEXAL_DEVICE_COM1");
    ::unsetenv("NEXAL_DEVICE_LPT1");
    winfs::detail::WatchPlaces(CheckPlace);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Workspace& work = Work();
    Reader in(data, size);
    winfs::detail::UseResolver(in.Byte() & 1 ? winfs::detail::Resolver::Walk
                                             : winfs::detail::Resolver::Kernel);
    if (work.changed) {
        ::chmod(work.root.c_str(), 0755);
        const int root = ::open(work.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        Check(root >= 0);
        Clear(root);
        ::close(root);
        MakeRoot(work);
        work.before = LookOutside(work);
        work.tree = LookInside(work);
        work.changed = false;
    }
    work.wrote = false;
    {
        const winfs::ServerPathScope server;
        for (int calls = 0; calls < 4 && in.More(); ++calls)
            Call(in.Byte(), in);
    }
    // Only a call that writes can change anything, outside or in; the tree is made anew only
    // once one has changed it, which few do.
    if (work.wrote) {
        Check(Same(LookOutside(work), work.before));
        work.changed = !Same(LookInside(work), work.tree);
    }
    return 0;
}
