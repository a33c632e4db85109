#include "platform/local_socket.h"

#include "platform/accept_next.h"
#include "platform/socket_folder.h"
#include "platform/system_error.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// The socket file the signal handler removes: the folder's descriptor (-1: none) and the name
// in it. Written only while the descriptor is -1, so the handler never reads a half-written name.
std::atomic<int> gFolder{-1};
char gName[256];
static_assert(std::atomic<int>::is_always_lock_free, "read by a signal handler");

void (*gFolderOpened)() = nullptr;

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction gEarlier[3];

void RemoveOnSignal(int signal, siginfo_t* info, void* context) {
    const int folder = gFolder.exchange(-1);
    if (folder >= 0) ::unlinkat(folder, gName, 0);
    std::size_t at = 0;
    while (kEndingSignals[at] != signal)
        ++at;
    const struct sigaction& earlier = gEarlier[at];
    if ((earlier.sa_flags & SA_SIGINFO) != 0) {
        if (earlier.sa_sigaction != nullptr) earlier.sa_sigaction(signal, info, context);
        return;
    }
    if (earlier.sa_handler != SIG_DFL) {
        earlier.sa_handler(signal);
        return;
    }
    // The process ends as the signal would have ended it without us.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

// Once per process; a signal the process ignores stays ignored (and leaves the file).
void InstallRemovalOnSignals() {
    static std::atomic<bool> installed{false};
    if (installed.exchange(true)) return;
    struct sigaction action {};
    action.sa_sigaction = RemoveOnSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (std::size_t at = 0; at < std::size(kEndingSignals); ++at) {
        ::sigaction(kEndingSignals[at], nullptr, &gEarlier[at]);
        if ((gEarlier[at].sa_flags & SA_SIGINFO) == 0 && gEarlier[at].sa_handler == SIG_IGN)
            continue;
        ::sigaction(kEndingSignals[at], &action, nullptr);
    }
}

// The longest path an address holds, with its terminating zero.
constexpr std::size_t kPathLimit = sizeof(sockaddr_un{}.sun_path) - 1;

bool Fits(const std::string& path) {
    return path.size() <= kPathLimit;
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

} // namespace

void LocalListener::OnFolderOpened(void (*hook)()) {
    gFolderOpened = hook;
}

LocalListener::~LocalListener() {
    Remove();
    if (fd_ >= 0) ::close(fd_);
    if (folder_ >= 0) ::close(folder_);
}

bool LocalListener::Listen(const std::string& path, std::string* why, bool* refused) {
    if (fd_ >= 0) {
        *why = "the adapter listens already";
        return false;
    }
    if (Begin(path, why, refused)) return true;
    // A start that fails leaves no folder it made.
    if (!madeFolder_.empty()) RemoveMadeFolder(folder_, madeFolder_);
    madeFolder_.clear();
    return false;
}

void LocalListener::Withdraw() {
    Remove();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!madeFolder_.empty()) RemoveMadeFolder(folder_, madeFolder_);
    madeFolder_.clear();
}

bool LocalListener::Begin(const std::string& path, std::string* why, bool* refused) {
    bool pathRefused = false;
    if (refused != nullptr) *refused = false;
    // Whatever the path names or holds: the command line has to change.
    const auto refuse = [&](const std::string& reason) {
        *why = reason;
        if (refused != nullptr) *refused = true;
        return false;
    };
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
    madeFolder_.clear();
    path_ = AbsoluteSocketPath(path, why);
    if (path_.empty()) return false;
    const std::size_t slash = path_.rfind('/');
    const std::string folder = slash == 0 ? "/" : path_.substr(0, slash);
    name_ = path_.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..")
        return refuse("the path does not end in a file name");
    // The socket is made through its folder's descriptor, which any length reaches; an editor
    // connects by the full path, which must fit in an address.
    if (!Fits(path_))
        return refuse("its full path " + path_ + " has " + std::to_string(path_.size()) +
                      " bytes, more than the " + std::to_string(kPathLimit) +
                      " a socket's path can have: no editor could connect to it");
    folder_ = OpenSocketFolder(folder, why, &pathRefused, &madeFolder_);
    if (refused != nullptr) *refused = pathRefused;
    if (folder_ >= 0 && gFolderOpened != nullptr) gFolderOpened();
    if (folder_ < 0 || !ClearStaleSocket(why, refused)) return false;
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        *why = "no socket: " + SystemErrorMessage(errno);
        return false;
    }
    // The file takes the socket's mode as it is made: it is never open to others, even briefly.
    ::fchmod(fd_, 0600);
    struct stat made {};
    bool unreachable = false;
    if (AtFile(&::bind, fd_, &unreachable) != 0) {
        const int error = errno;
        *why = unreachable ? Unreachable(error) : SystemErrorMessage(error);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    if (::fstatat(folder_, name_.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
        device_ = made.st_dev;
        inode_ = made.st_ino;
        // The bind masks the mode set before it with the umask: under umask 0777 not even its
        // user could connect to it.
        if ((made.st_mode & 0777) != 0600) ::fchmodat(folder_, name_.c_str(), 0600, 0);
    }
    std::memcpy(gName, name_.c_str(), name_.size() + 1);
    gFolder.store(folder_);
    InstallRemovalOnSignals();
    if (::listen(fd_, ListenBacklog()) != 0) {
        *why = SystemErrorMessage(errno);
        Remove();
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    return true;
}

bool LocalListener::ClearStaleSocket(std::string* why, bool* refused) {
    struct stat st {};
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        *why = SystemErrorMessage(errno);
        return false;
    }
    const auto refuse = [&](const std::string& reason) {
        *why = reason;
        if (refused != nullptr) *refused = true;
        return false;
    };
    if (!S_ISSOCK(st.st_mode)) return refuse(path_ + " exists and is not a socket");
    // Whether it still serves or not, it is not ours to probe or to replace: the editor would
    // reach whatever the other user listens on there, and root could remove it.
    if (st.st_uid != ::geteuid())
        return refuse(path_ + " is a socket of user " + std::to_string(st.st_uid) +
                      ", not of user " + std::to_string(::geteuid()) +
                      " who runs the adapter: it is left alone");
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        *why = "no socket: " + SystemErrorMessage(errno);
        return false;
    }
    bool unreachable = false;
    const bool answered = AtFile(&::connect, probe, &unreachable) == 0;
    const int cause = errno;
    ::close(probe);
    if (unreachable) {
        *why = Unreachable(cause);
        return false;
    }
    // A listener whose queue is full answers EAGAIN: it is there all the same.
    if (answered || cause == EAGAIN) {
        *why = "another program listens on it";
        return false;
    }
    // The user's own socket with its rights taken away: whose it is, and whether anyone serves
    // it, cannot be told, and it is not replaced.
    if (cause == EACCES || cause == EPERM)
        return refuse(path_ + " is a socket that its user cannot connect to (mode " +
                      ModeText(st.st_mode) + "): it is left alone");
    if (cause != ECONNREFUSED) {
        *why = SystemErrorMessage(cause);
        return false;
    }
    // Nobody listens: the file of an earlier run that could not remove it.
    if (::unlinkat(folder_, name_.c_str(), 0) != 0 && errno != ENOENT) {
        *why = "its old socket file cannot be removed: " + SystemErrorMessage(errno);
        return false;
    }
    return true;
}

int LocalListener::AtFile(int (*call)(int socket, const sockaddr* address, socklen_t size),
                          int socket, bool* unreachable) {
    // The folder through its descriptor: the one checked, whatever its name names now.
    const std::string viaFolder = "/proc/self/fd/" + std::to_string(folder_) + "/" + name_;
    if (Fits(viaFolder)) {
        const sockaddr_un address = AddressOf(viaFolder);
        return call(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // Too long for an address: the name alone, from a thread whose working folder is the
    // folder's own (unshared first, so that the process's stays where it is).
    int result = -1;
    int error = 0;
    try {
        std::thread at([&] {
            if (::unshare(CLONE_FS) != 0 || ::fchdir(folder_) != 0) {
                error = errno;
                *unreachable = true;
                return;
            }
            const sockaddr_un address = AddressOf(name_);
            result = call(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            error = errno;
        });
        at.join();
    } catch (const std::system_error& failure) {
        error = failure.code().value() != 0 ? failure.code().value() : EAGAIN;
        *unreachable = true;
    }
    errno = error;
    return result;
}

std::string LocalListener::Unreachable(int error) const {
    return "the socket cannot be made in its folder: its way there through the folder's "
           "descriptor, /proc/self/fd/" + std::to_string(folder_) + "/" + name_ + ", is longer "
           "than a socket's address holds, and no thread of the adapter can enter the folder to "
           "make it by its name (" + SystemErrorMessage(error) + ")";
}

void LocalListener::Remove() {
    if (gFolder.load() == folder_ && folder_ >= 0) gFolder.store(-1);
    if (inode_ == 0) return;
    struct stat st {};
    // Only our own socket file: never one that replaced it.
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == device_ &&
        st.st_ino == inode_)
        ::unlinkat(folder_, name_.c_str(), 0);
    inode_ = 0;
}

} // namespace platform
