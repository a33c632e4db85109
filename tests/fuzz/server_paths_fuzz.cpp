// The server's paths, in every form a hostile server can write them (drive letters, absolute and
// relative, "..", backslashes and slashes, network and port names, wildcards, bytes of any
// value), through every file call the server's commands make, against a drive folder whose tree
// holds links that stay in it and links that lead out (relative, absolute, through "..", to the
// process's own /proc links, loops, a pipe, and when run as root another user's file linked in).
// The input picks the resolution (the kernel's or the walk alone) and a few calls with their
// paths; the tree is built anew for each input in a folder in memory.
//
// Besides crashes and sanitizer reports, a finding is anything that reaches outside the drive's
// folder: a resolved place or an open handle whose descriptor leads elsewhere (/proc/self/fd), a
// current folder left outside, a read that returns the bytes of a file outside, a description
// with the size or time of one, or any change to the tree outside (its entries, kinds, modes,
// times, contents and link targets are compared after each input).
#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/files_extract.h"
#include "platform/host_path.h"
#include "platform/server_path.h"
#include "scratch_folder.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What every file outside holds and shows: the marker in its bytes, its size and its time.
const std::string kOutsideBytes = "OUTSIDE the drive, never to be read";
constexpr std::int64_t kOutsideTime = 1234567891; // no multiple of a day plus one second
constexpr uid_t kStranger = 54321;

struct Workspace {
    std::string top;     // holds root/ and outside/
    std::string root;    // the folder of C:
    std::string outside; // beside it
    int home = -1;       // top, open: the current folder between calls
    std::map<std::string, std::string> before;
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
    fs::create_directories(r + "/Data/sub");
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

// Every entry outside as "kind mode size time content-or-target".
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string path = it->path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                           std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_uid);
        if (S_ISREG(st.st_mode)) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            char buffer[256];
            const ssize_t n = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
            if (fd >= 0) ::close(fd);
            what += " " + std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISLNK(st.st_mode)) {
            what += " " + fs::read_symlink(it->path(), error).string();
        }
        out[path] = what;
    }
    struct stat self {};
    ::lstat(folder.c_str(), &self);
    out[folder] = std::to_string(self.st_mode) + " " + std::to_string(self.st_mtim.tv_sec);
    return out;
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

// Both resolutions of the path lead beneath the drive's folder.
void CheckPlaces(const std::string& given) {
    std::string path = given;
    for (char& c : path)
        if (c == '\\') c = '/';
    for (const winfs::LastPart last : {winfs::LastPart::Follow, winfs::LastPart::Itself}) {
        winfs::detail::Place place;
        if (winfs::detail::LocateServerPath(path, last, place) != 0 || place.device) continue;
        Check(Beneath(place.folder.Get()));
    }
}

void Call(uint8_t which, Reader& in) {
    const std::string path = in.Path();
    CheckPlaces(path);
    const char* p = path.c_str();
    switch (which % 17) {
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
        CheckPlaces(to);
        winfs::MoveFile(p, to.c_str());
        break;
    }
    case 11: {
        const std::string to = in.Path();
        CheckPlaces(to);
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
    work.before = Snapshot(work.outside);
    work.home = ::open(work.top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    Check(work.home >= 0 && ::fchdir(work.home) == 0);
    ::setenv(winfs::kServerFilesSetting, "on", 1);
    ::setenv("NEXAL_DRIVE_C", work.root.c_str(), 1);
    ::setenv("NEXAL_DRIVE_E", (work.root + "/Data").c_str(), 1);
    ::unsetenv("NEXAL_DRIVE_Q");
    ::unsetenv("NEXAL_DEVICE_COM1");
    ::unsetenv("NEXAL_DEVICE_LPT1");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Workspace& work = Work();
    Reader in(data, size);
    winfs::detail::UseResolver(in.Byte() & 1 ? winfs::detail::Resolver::Walk
                                             : winfs::detail::Resolver::Kernel);
    MakeRoot(work);
    {
        const winfs::ServerPathScope server;
        for (int calls = 0; calls < 8 && in.More(); ++calls)
            Call(in.Byte(), in);
    }
    Check(Snapshot(work.outside) == work.before);
    // A call may have made a folder read-only, which would keep its entries from going.
    std::error_code error;
    fs::permissions(work.root, fs::perms::owner_all, fs::perm_options::add, error);
    for (auto it = fs::recursive_directory_iterator(work.root, error);
         it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->is_directory(error) && !it->is_symlink(error))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    fuzzsupport::Empty(work.root);
    return 0;
}
