// Which process is at work in a folder, told apart from one that has gone. Both rest on flock(2):
// the kernel drops a process's locks however it ends (a SIGKILL, a crash, a power cut ends them
// all), so a mark whose lock nobody holds was left by a process that ended before its work was
// done, and a lock is never left behind.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// A file in a folder that says "a running process is making this folder": made without a name (or,
// where the file system cannot, under a name of its own), locked, written and synced, and only
// then put in its place, so that nobody ever sees it unlocked or half written while its owner
// runs. The mark keeps its folder open: it stays the same folder's if the folder is renamed.
// Paths are the file system's bytes.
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

    // Puts a mark holding text at folder/name, locked by this process, and syncs the folder.
    // Never replaces a file of that name: false (errno EEXIST) when there is one, or with errno
    // when it cannot be made or written (a full disk: ENOSPC); nothing is left then.
    bool Make(const std::string& folder, const std::string& name, const std::string& text);
    // The same in the open folder: the mark of that very folder, whatever takes its path.
    bool MakeAt(int folder, const std::string& name, const std::string& text);

    // The mark at folder/name: a regular file of this user's, not a link. One whose lock is free
    // is taken over, its first maxBytes bytes in *text (when given).
    Found TakeOver(const std::string& folder, const std::string& name, std::string* text,
                   std::size_t maxBytes);
    // The same in the open folder: the mark of that very folder, whatever takes its path
    // meanwhile; Remove takes it away from there.
    Found TakeOverAt(int folder, const std::string& name, std::string* text, std::size_t maxBytes);

    // Takes the mark's file away, then lets its lock go. False, with errno, when the file stays
    // (the lock is let go all the same).
    bool Remove();
    // Lets the lock go; the file stays.
    void Release();
    bool held() const { return fd_ >= 0; }

private:
    Found TakeOverIn(int dir, const std::string& path, std::string* text, std::size_t maxBytes);

    bool MakeIn(int dir, const std::string& name, const std::string& text);
    bool MakeNamed(int dir, const std::string& name, const std::string& text);
    // The mark at name in dir, open as fd: synced into its folder and held, or (false) taken
    // away again.
    bool Placed(int dir, const std::string& name, int fd);

    int fd_ = -1;
    int dir_ = -1;     // the mark's folder (a descriptor of its own); -1: path_ is the whole path
    std::string path_; // relative to dir_
};

// An exclusive lock on a file that only the user can open, held for a short change of another file
// beside it (the read, change and rewrite of one file by processes that may run at once). flock
// takes any descriptor, one opened for reading too: a lock on a file (or folder) that others may
// open is one that others may hold.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Locks name in the open folder dir, made there (0600) when missing; a file of another user's,
    // a link or anything but a regular file there is refused (errno EPERM), so is a file of more
    // than one name (EMLINK: its other name is another file of the user's, whose mode stays),
    // and one that others may open is closed to them first. Waits at most timeoutMs for another
    // holder; busy (when given) is called once when the wait begins, and stop (when given) is
    // asked every few milliseconds meanwhile. False, with errno (EWOULDBLOCK for a holder that
    // kept it, ECANCELED once stop said true), when the file cannot be locked.
    bool Take(int dir, const std::string& name, int timeoutMs, bool (*stop)() = nullptr,
              const std::function<void()>& busy = nullptr);

private:
    // The file at name, open and the user's own alone; -1 with errno.
    static int Open(int dir, const std::string& name);

    int fd_ = -1;
};

} // namespace platform
