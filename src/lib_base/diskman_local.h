// The disk manager on this host's file system, behind tDiskManLocal, and its handle table.
#pragma once

#include "lib_base/diskman.h"
#include "lib_base/list.h"

#include <cstdint>

// One open file.
struct tDMHandle {
    int number = 0; // the table index + 1
    tHostHandle host = -1;
    tString path; // exactly as the caller gave it to FileOpen
};

// Slot i holds the record of handle number i + 1, or null once that handle is closed. The table
// never shrinks and numbers are reused lowest first; the disk manager owns the records.
class tHandleList : public tArray<tDMHandle> {
public:
    int AddHandle(tHostHandle host, const char* path);
    // The host handle, or -1 for a closed slot. A number outside the table throws
    // tAssertException "invalid handle used" (silent, source lib_base/diskman).
    tHostHandle GetHandle(int number);
    // The same without the assertion: -1 for any number without a record.
    tHostHandle FindHandle(int number) const;
    // The record's path, or null.
    const tString* GetName(int number) const;
    void RemoveHandle(int number);
    // The runtime library's descriptor of the handle (-1 without a record): the host handle
    // itself, which is a descriptor here.
    int GetFd(int number) const { return FindHandle(number); }
};

class tDiskManLocalAbs : public tDiskManAbs {
public:
    // Empty paths, last error 0 and an empty handle table; then SetRootPath(rootPath) and, for a
    // current path that is not empty, ChangeDir(currentPath), both with the case flag set.
    tDiskManLocalAbs(const char* currentPath, const char* rootPath);
    // Closes every handle still open, first slot first.
    ~tDiskManLocalAbs() override;

#define DISKMAN_OP(result, name, params, args) result name params override;
#include "lib_base/diskman_ops.def"
#undef DISKMAN_OP

    // The entry with its attributes set from the path's host attributes (0x4FF7 when they
    // cannot be read: the translation of the host's failure value).
    tFileInfo& GetFileAttr(const char* path, tFileInfo& entry);
    // Modification time, size and access time of a path (times in seconds since 1970); the
    // last error is not touched.
    bool FileStat(const char* path, std::int64_t* modificationTime, std::int64_t* size,
                  std::int64_t* accessTime);

private:
    // Records the file-error code of the host's last error; the source and line name the
    // operation in the trace of an unmapped code.
    void RecordHostError(const char* source, int line);
    bool ApplyDeviceSettings(tHostHandle host, const char* settings);

    int lastError_ = 0;
    tString currentPath_;
    tString rootPath_;
    tHandleList* handles_;
};
