// tZip: zip archives through minizip (QuaZip's copy, which handles the traditional zip password
// encryption correctly), entry by entry through an 8192-byte buffer.
//
// Results are signed statuses, 0 for success; minizip's and zlib's own statuses pass through
// unchanged (a wrong password shows as zlib's data error -3 or minizip's CRC error -105).
//
// Entry names come from outside. Extraction writes only below the destination folder: a name
// that is absolute, carries a drive or climbs out with ".." is refused, and no link already in
// the folder is followed. Nothing here changes the process's current folder.
#pragma once

#include "archive/archive_report.h"
#include "lib_base/stringz.h"

#include <quazip/unzip.h>

class tDiskManLocal;
class tStringList;
namespace winfs {
class ExtractFolder;
}

class tZip : public virtual tArchiveReport {
public:
    explicit tZip(tDiskManLocal* diskMan);
    virtual ~tZip() = default;
    tZip(const tZip&) = delete;
    tZip& operator=(const tZip&) = delete;

    // Packs the files into a new archive (replacing any file of that name; ".zip" is added to a
    // name without any dot). Each entry is stored under its path less the first occurrence of
    // prefix and anything up to a ':', without leading separators; when prefix names a folder,
    // relative paths in the list are taken from that folder. With a password every entry is
    // encrypted. 0; -104 when the buffer cannot be had; -1 when the archive cannot be made, a
    // file cannot be opened or read, or minizip fails to add an entry; closing an entry's own
    // status otherwise.
    virtual int Compress(tString archive, const tStringList& files, tString prefix,
                         tString password);
    // Unpacks every entry into the folder, which must exist (-1 otherwise). 0; -102 when the
    // archive cannot be opened; the first failing step's status (see ExtractCurrentEntry), with
    // LastFailure saying which entry and why.
    virtual int Decompress(tString archive, tString folder, tString password);
    // Appends each entry's name and uncompressed size (decimal) to the listing. 0; -1 when the
    // archive cannot be opened or read, or holds more than the budget's entries (nothing is
    // listed then); -2 when moving to the next entry fails, or when an entry passes the budget.
    // The password is not needed for a listing and not used.
    virtual int List(tString archive, tStringList& listing, tString password);

    // Every entry in archive order; the first non-zero status ends the run and is returned.
    int ExtractEntries(unzFile zip, bool withoutPath, bool overwrite, const char* password);
    // The current entry, below the folder of the running Decompress (the current folder when
    // called on its own). A folder entry makes the folder. -1 for a refused name, a target that
    // cannot be created or a failed write; minizip's or zlib's status for a failed read or a
    // CRC error at the end. An existing file is replaced (overwrite is not consulted); a
    // partly written file stays after a failure.
    int ExtractCurrentEntry(unzFile zip, bool withoutPath, bool overwrite, const char* password);
    // 2 when no entry has that name (compared without regard to case), 1 when its extraction
    // failed, 0 when done.
    int ExtractNamedEntry(unzFile zip, const char* name, bool withoutPath, bool overwrite,
                          const char* password);

    // Makes the folder with its missing parents: 0 for an empty path or when a level fails for
    // a missing parent, 1 otherwise.
    static int MakeDirPath(const char* path);
    // 0 when the folder was made, -1 otherwise.
    static int MakeOneDir(const char* path);
    // 1 when the file opens for reading, else 0.
    static int FileReadable(const char* path);
    // The CRC-32 of the file read through the buffer: 0, or -1 when it cannot be opened or read.
    static int FileCrc(const char* path, void* buffer, unsigned size, unsigned long* crc);

private:
    tDiskManLocal* diskMan_;
    winfs::ExtractFolder* target_ = nullptr; // where the running Decompress writes
};

// The file's last-write time as a local DOS date (high 16 bits) and time (low 16 bits): 1 when
// the file was found, else 0 and the time untouched.
int DosFileTime(const char* path, unsigned long* dosDateTime);
