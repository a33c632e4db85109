// One entry of a directory listing, and the list that owns such entries.
#pragma once

#include "lib_base/list.h"
#include "lib_base/stringz.h"

#include <cstdint>

// The attribute bits of an entry, as the disk manager's listings fill them in.
enum : int {
    FATTR_READONLY = 0x0001,
    FATTR_HIDDEN = 0x0002,
    FATTR_SYSTEM = 0x0004,
    FATTR_DIRECTORY = 0x0010,
    FATTR_ARCHIVE = 0x0020,
    FATTR_ENCRYPTED = 0x0040,
    FATTR_NORMAL = 0x0080,
    FATTR_TEMPORARY = 0x0100,
    FATTR_SPARSE = 0x0200,
    FATTR_REPARSE_POINT = 0x0400,
    FATTR_COMPRESSED = 0x0800,
    FATTR_OFFLINE = 0x1000, // also a volume label
    FATTR_NOT_INDEXED = 0x2000,
};

class tFileInfo {
public:
    // An entry with an empty name and every other field zero, for listings to fill in.
    tFileInfo() = default;
    // time: seconds since 1 January 1970.
    tFileInfo(const char* name, int size, std::int64_t time, int attributes);

    tString& GetName() { return name_; }
    const tString& GetName() const { return name_; }
    // Callers read and write the fields through these.
    int& GetSize() { return size_; }
    std::int64_t& GetTime() { return time_; }
    int& GetAttributes() { return attributes_; }
    unsigned char GetFlag() const { return flag_; }

    void SetSize(int size) { size_ = size; }
    void SetTime(std::int64_t time) { time_ = time; }
    void SetAttributes(int attributes) { attributes_ = attributes; }
    bool IsArchive() const { return (attributes_ & FATTR_ARCHIVE) != 0; }
    bool IsDirectory() const { return (attributes_ & FATTR_DIRECTORY) != 0; }
    bool IsHidden() const { return (attributes_ & FATTR_HIDDEN) != 0; }
    bool IsReadOnly() const { return (attributes_ & FATTR_READONLY) != 0; }

    // Sets text to the letters of the entry's bits in the order N H S A D C R E I O P Z T V;
    // the offline bit gives both O and V. Returns text.
    static tString& AttrLetters(const tFileInfo& entry, tString& text);

private:
    tString name_;
    int size_ = 0;
    std::int64_t time_ = 0;
    int attributes_ = 0;
    unsigned char flag_ = 0;
};

// Owns its entries: Clear and the destructor delete them, last first.
class tFileList : public tAutoArray<tFileInfo> {};
