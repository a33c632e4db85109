// One entry of a directory listing, and the list that owns such entries.
#pragma once

#include "lib_base/list.h"
#include "lib_base/stringz.h"

#include <cstdint>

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

private:
    tString name_;
    int size_ = 0;
    std::int64_t time_ = 0;
    int attributes_ = 0;
    unsigned char flag_ = 0;
};

// Owns its entries: Clear and the destructor delete them, last first.
class tFileList : public tAutoArray<tFileInfo> {};
