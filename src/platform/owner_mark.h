// Which process is at work in a folder, told apart from one that has gone. Both rest on flock(2):
// the kernel drops a process's locks however it ends (a SIGKILL, a crash, a power cut ends them
// all), so a mark whose lock nobody holds was left by a process that ended before its work was
// done, and a lock on a folder is never left behind.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// A file in a folder that says "a running process is making this folder": made under a name of
// its own, locked, and only then put in its place, so that nobody ever sees it unlocked while its
// owner runs. Paths are the file system's bytes.
class OwnerMark {
public:
    enum class Found {
        None,  // no mark there (or not a regular file of this user's: nobody's mark)
        Held,  // the mark of a process that is running now
        Taken, // the mark of a process that has ended, now held by this object
    };

    OwnerMark() = default;
    // Lets the lock go; the file stays (Remove takes it away).
    ~OwnerMark();
    OwnerMark(const OwnerMark&) = delete;
    OwnerMark& operator=(const OwnerMark&) = delete;

    // Puts a mark holding text at folder/name, locked by this process. Never replaces a file of
    // that name: false (errno EEXIST) when there is one, or with errno when it cannot be made.
    bool Make(const std::string& folder, const std::string& name, const std::string& text);

    // The mark at folder/name: a regular file of this user's, not a link. One whose lock is free
    // is taken over, its first maxBytes bytes in *text (when given).
    Found TakeOver(const std::string& folder, const std::string& name, std::string* text,
                   std::size_t maxBytes);
    // The same in the open folder: the mark of that very folder, whatever takes its path
    // meanwhile; Remove takes it away from there.
    Found TakeOverAt(int folder, const std::string& name, std::string* text, std::size_t maxBytes);

    // Takes the mark's file away, then lets its lock go.
    void Remove();
    // Lets the lock go; the file stays.
    void Release();
    bool held() const { return fd_ >= 0; }

private:
    Found TakeOverIn(int dir, const std::string& path, std::string* text, std::size_t maxBytes);

    int fd_ = -1;
    int dir_ = -1;     // the folder TakeOverAt was given (a copy); -1: path_ is the whole path
    std::string path_; // relative to dir_
};

// An exclusive lock on a folder, held for a short change of a file in it (the read, change and
// rewrite of one file by processes that may run at once).
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Waits at most timeoutMs for another holder. False, with errno (EWOULDBLOCK for a holder
    // that kept it), when the folder cannot be locked.
    bool Take(const std::string& folder, int timeoutMs);

private:
    int fd_ = -1;
};

} // namespace platform
