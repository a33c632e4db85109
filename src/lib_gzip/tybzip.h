// tYBZip: the maker's multi-file container. An 8-byte header, one gzip member per stored file,
// then a directory naming every member with where it lies, and the directory's length as the
// file's last word; all integers are unsigned 32-bit little-endian.
//
//   0           signature 0x40414244 (version 2, the one written) or 0x40414243 (version 1,
//               read only: its entries have no stored path)
//   4           reserved word, 0
//   8 ...       the members
//   size-4-D    the directory: N, the password's length; when N > 0 the password scrambled and a
//               NUL; C, the entry count; per entry L1 and the base name with its NUL, L2 and the
//               stored path with its NUL (version 2 only), start, end, original size
//   size-4      D, the directory's length
//
// The password does not encrypt anything: a container opened with another password than the
// stored one refuses to be listed, extracted or extended.
//
// A container comes from outside: every length and position read from it is checked against the
// bytes that are there, and a container that fails a check is refused as a whole. Stored paths
// that are absolute, carry a drive or climb out with ".." are refused on extraction, and no link
// already in the destination folder is followed. The container's own console lines and the gzip
// engine's go to the log while standard output carries the DAP stream (ConsolePrintf).
#pragma once

#include "lib_base/list.h"
#include "lib_base/stringz.h"
#include "platform/files.h"

#include <cstdint>

// One directory entry.
struct sZipFile {
    tString baseName;   // the file's name without folders
    tString storedPath; // where it is extracted below the destination; empty in version 1
    std::int32_t originalSize = 0;
    std::int32_t modificationTime = 0; // seconds since 1970; 0 for entries read back
    std::int32_t start = 0;
    std::int32_t end = 0;
    winfs::Handle source = winfs::kInvalidHandle; // the file still to compress: pending
    bool deleteAfter = false;
    tString sourcePath; // the file that was opened, deleted after compression on request
};

class tYBZip {
public:
    static constexpr std::uint32_t kSignature = 0x40414244;
    static constexpr std::uint32_t kSignatureV1 = 0x40414243;

    // Reads the directory of an existing container at the path; the outcome shows in the flags
    // only. password may be null (no password).
    tYBZip(tString path, const char* password, unsigned char lowerCase);
    // Closes the container and every source still open.
    virtual ~tYBZip();
    tYBZip(const tYBZip&) = delete;
    tYBZip& operator=(const tYBZip&) = delete;

    // True when the directory was read and the password matched. A bad signature, reserved word
    // or password sets the error flag and the last error text and writes a console line; a
    // missing file, one too short for a signature and a damaged directory are false alone.
    bool ReadDirectory();

    // Adds folder + name as a new entry (stored under its base name with baseNameOnly, else
    // under name as given). On a container open for writing it is compressed at once. False
    // for a missing file, a folder, a file of 2 GiB or more, a name already stored, or a
    // container opened with the wrong password or with a damaged directory.
    bool AddFile(tString folder, tString name, unsigned char deleteAfter,
                 unsigned char baseNameOnly);
    bool AddFile(tString name, unsigned char baseNameOnly);

    // Compresses the pending entries and writes the directory; the container is closed after.
    // A new container replaces any file at the path (also one whose signature was refused); an
    // existing one is extended after its last member. False, with nothing written, when there
    // are no entries, or for a wrong password or a damaged directory.
    bool Write();
    // Extracts every entry below the folder (made when missing). False on the first entry that
    // fails.
    bool ExtractAll(tString folder);
    bool ExtractEntry(tString folder, std::int32_t index);

    bool OpenForWrite();
    // Writes the entry's member at the container's position and closes its source.
    bool CompressEntry(sZipFile* entry);

    // Prints the directory (console); false when no directory was read.
    bool List();
    // The entry's base name; false for an index outside the entries.
    bool GetEntryName(std::int32_t index, tString& name) const;

    bool IsLoaded() const { return loaded_; }
    bool HasError() const { return error_; }
    const tString& LastErrorText() const { return lastError_; }
    int Count() const { return entries_.Count(); }

private:
    bool OpenForReading();
    void CloseContainer();
    // The directory of the open container, or false for one that is damaged.
    bool ParseDirectory(std::int64_t size, std::uint32_t signature);
    // Compresses the entry at the container's position and records where its member lies.
    bool AppendMember(sZipFile* entry);
    bool WriteDirectory();
    void RefuseDirectory(const char* consoleFormat, const char* errorFormat);

    tString path_;
    tString password_;
    winfs::Handle container_ = winfs::kInvalidHandle;
    std::int32_t appendPosition_ = -1;
    bool loaded_ = false;
    bool writing_ = false;
    bool error_ = false;
    // A wrong password or a damaged directory: the file is never written through this object.
    bool writesRefused_ = false;
    tString lastError_;
    unsigned char lowerCase_;
    tAutoArray<sZipFile> entries_;
};
