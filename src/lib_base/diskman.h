// The disk manager: the program's one interface to local files, folders, devices and paths.
//
// tDiskManAbs is the abstract interface. tDiskManLocal is what every user constructs: it
// forwards each operation to a tDiskManLocalAbs (diskman_local.h) that it creates on first use
// through a replaceable factory, so that another implementation can stand behind it without a
// change to its users.
//
// Error convention: each operation returns its status in the form its comment gives and records
// the outcome as a file-error code (fileerrors.h) for LastError. A handle number outside the
// handle table throws tAssertException ("invalid handle used"); no other operation throws on
// bad input. Paths are Windows-form or host paths: the files layer's host-path translation
// (platform/host_path.h) sits under every system call. The case flags ask for names to be
// folded to lower case where the host's names are case-sensitive; ToWinPath never folds, so
// they change nothing here.
#pragma once

#include "lib_base/fileinfo.h"
#include "lib_base/stringz.h"

#include <cstdint>

namespace winfs {
class Find;
}

// The host's handle of an open file (-1: none).
using tHostHandle = int;
// The host's handle of a folder search (null: none).
using tFindHandle = winfs::Find*;

class tDiskManAbs {
public:
    tDiskManAbs() = default;
    virtual ~tDiskManAbs();
    tDiskManAbs(const tDiskManAbs&) = delete;
    tDiskManAbs& operator=(const tDiskManAbs&) = delete;

    // Stores value and returns the previous one (1 after construction); nothing reads it.
    virtual unsigned char SetFlag(unsigned char value);

#define DISKMAN_OP(result, name, params, args) virtual result name params = 0;
#include "lib_base/diskman_ops.def"
#undef DISKMAN_OP

private:
    unsigned char flag_ = 1;
};

class tDiskManLocalAbs;

// The disk manager every user constructs (in this system with two empty strings).
class tDiskManLocal : public tDiskManAbs {
public:
    tDiskManLocal(const char* currentPath, const char* rootPath);
    ~tDiskManLocal() override;

#define DISKMAN_OP(result, name, params, args) result name params override;
#include "lib_base/diskman_ops.def"
#undef DISKMAN_OP

    // Whether the inner disk manager exists yet (it is made by the first forwarded call).
    bool HasImpl() const {
        return inner_ != nullptr;
    }

private:
    tDiskManLocalAbs* GetImpl();

    tDiskManLocalAbs* inner_ = nullptr;
    tString currentPath_;
    tString rootPath_;
};

// Makes the implementation behind each tDiskManLocal from (current path, root path); null when
// it cannot. Starts as CreateDiskManLocalAbs.
using tDiskManFactory = tDiskManLocalAbs* (*)(const char* currentPath, const char* rootPath);
extern tDiskManFactory g_diskManFactory;
tDiskManLocalAbs* CreateDiskManLocalAbs(const char* currentPath, const char* rootPath);

// The size of a path buffer of the disk manager's callers, NUL included.
constexpr int kDiskManPathSize = 260;

// Joins first, a backslash and second, a backslash and third, then extension directly (it
// carries its own dot); a null part is left out together with the backslash before it. One
// backslash of every pair goes until no two stand together, ToWinPath is applied with caseFlag,
// and the result, cut to fit, is copied into buffer. Returns buffer.
char* JoinPath(const char* first, const char* second, const char* third, const char* extension,
               bool caseFlag, char (&buffer)[kDiskManPathSize]);

// Between the host's (Windows) attribute bits and the entry attribute bits of tFileInfo.
int HostToFileAttr(std::uint32_t hostBits);
std::uint32_t FileAttrToHost(int entryBits);
