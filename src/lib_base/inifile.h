// One INI file, read and written key by key through the profile-string calls (platform/profile.h,
// which gives them their Windows semantics). Nothing is cached: every call reads or rewrites the
// file. Operations that take a section use the object's default section when given null.
#pragma once

#include "lib_base/list.h"
#include "lib_base/locks.h"
#include "lib_base/stringz.h"

#include <cstdint>

struct tIniKey {
    tString name;
    tString value;
    std::uint64_t reserved = 0;
};

struct tIniSection {
    tAutoArray<tIniKey> keys;
    tString name;
};

class tIniFile {
public:
    // An empty file name stands for the system profile, which this host does not have: it reads
    // as a missing file and cannot be written.
    tIniFile(const char* fileName, const char* section = nullptr);
    virtual ~tIniFile() = default;
    tIniFile(const tIniFile&) = delete;
    tIniFile& operator=(const tIniFile&) = delete;

    // Copies each argument that is not null; returns the file name's length.
    int SetFile(const char* fileName, const char* section);

    // The value, cut to 254 characters, or the default.
    void GetString(const char* section, const char* key, const char* defaultValue, tString& out);
    // Non-zero on success.
    int WriteString(const char* section, const char* key, const char* value);
    int GetInt(const char* section, const char* key, int defaultValue);
    int WriteInt(const char* section, const char* key, unsigned value);
    bool GetBool(const char* section, const char* key, bool defaultValue);
    int WriteBool(const char* section, const char* key, bool value);
    int DeleteSection(const char* section);
    int DeleteKey(const char* section, const char* key);
    // Append one new string per name, in file order (up to what 16,384 and 32,768 bytes hold).
    void GetSectionNames(tAutoArray<tString>& out);
    void GetKeyNames(const char* section, tAutoArray<tString>& out);

    const char* FileName() const { return fileName_.c_str(); }
    const char* DefaultSection() const { return defaultSection_.c_str(); }

private:
    const char* SectionOr(const char* section) const {
        return section != nullptr ? section : defaultSection_.c_str();
    }
    bool HasFile() const { return fileName_.Length() > 0; }

    // Declared for an in-memory image of a file; nothing fills them.
    tAutoArray<tIniSection> sections_;
    tAutoArray<tIniSection> spareSections_;
    tString fileName_;
    tString defaultSection_;
    tCriticalSection lock_;
    [[maybe_unused]] bool loaded_ = false;
    [[maybe_unused]] bool enabled_ = true;
};
