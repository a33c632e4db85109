// A listening Unix-domain socket that only its user can reach.
//
// The socket file is made 0600 inside a folder that only the user can enter, on a path that
// nobody else can point elsewhere (see platform/socket_folder.h: no link on the way, no folder
// another user can change; the socket's own folder is made 0700 when it does not exist, and
// removed again when the start fails). The walk ends with the folder's descriptor and the socket
// is made through that same descriptor, so a folder renamed or swapped after the check is never
// the one used: as /proc/self/fd/N/NAME where that fits in a socket's address, else as NAME from
// a thread whose working folder is that descriptor's (the whole path an editor connects to must
// fit, the adapter's own way to the file need not). An old socket file that nobody listens on any
// more (left by a killed run) is replaced; anything else at the path is refused, never removed;
// so is another user's socket, served or not.
//
// The socket file goes when the listener does, and when SIGTERM, SIGINT or SIGHUP ends the
// process (the signals' earlier handlers still run after that).
#pragma once

#include <string>

#include <sys/socket.h>
#include <sys/types.h>

namespace platform {

class LocalListener {
public:
    LocalListener() = default;
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

    // Listens at path (a relative one is taken from the working folder's real path); false, with
    // the reason in why (in words that name the path or its folder), when it cannot. refused
    // then says whether the path itself was refused, for what it names or holds: a folder on the
    // way that breaks the rules of platform/socket_folder.h, is not a folder or does not exist,
    // an entry at the path that is not a socket, is another user's socket or one that its user
    // cannot connect to, a path that does not end in a file name or is too long for a client to
    // connect to. It is false when a path that passes could not be used
    // now: another program listens on it, or a system call failed. At most one listener listens
    // at a time in a process.
    bool Listen(const std::string& path, std::string* why, bool* refused = nullptr);

    // A start that failed after Listen succeeded: the socket file goes, and so does the folder
    // when Listen made it. Nothing is listened at afterwards.
    void Withdraw();

    // The absolute path listened at, once Listen has succeeded.
    const std::string& Path() const { return path_; }

    // The listening descriptor (non-blocking, for platform/accept_next.h), -1 before Listen
    // succeeds.
    int Descriptor() const { return fd_; }

    // Runs hook (null: nothing) each time a listener has opened and checked its folder, before it
    // makes anything there: a test swaps the folder's name at that moment.
    static void OnFolderOpened(void (*hook)());

private:
    bool Begin(const std::string& path, std::string* why, bool* refused);
    bool ClearStaleSocket(std::string* why, bool* refused);
    // The socket call (connect, bind) on the file, reached through the folder's descriptor; its
    // result, or -1 with errno (the call's; or, with unreachable set, why the file could not be
    // reached).
    int AtFile(int (*call)(int socket, const sockaddr* address, socklen_t size), int socket,
               bool* unreachable);
    // The words for a file that could not be reached, with the system's reason.
    std::string Unreachable(int error) const;
    void Remove();

    int fd_ = -1;
    int folder_ = -1; // O_PATH, the end of the walk
    std::string madeFolder_; // the name the folder was made with in its parent; empty: not made
    std::string path_;
    std::string name_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

} // namespace platform
