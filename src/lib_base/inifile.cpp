/*
 * Reads and writes settings through the platform's profile-string calls. When HasFile holds they
 * use the private file named by SetFile, and otherwise the process-wide profile. Section arguments
 * mostly pass through SectionOr first. Deleting and listing names always go to the private file.
 */
#include "lib_base/inifile.h"

#include "platform/profile.h"

#include <cstdio>
#include <vector>

namespace {

void AppendNames(const std::vector<char>& buffer, tAutoArray<tString>& out) {
    const char* p = buffer.data();
    // The buffer holds names that each end with a zero, and the list ends with an empty name. For
    // example, "a\0bc\0\0" gives "a" then "bc". The vector starts zero-filled, so a buffer the
    // call leaves untouched yields no names.
    while (*p != '\0') {
        auto* name = new tString(p);
        out.Add(name);
        p += name->Length() + 1;
    }
}

} // namespace

tIniFile::tIniFile(const char* fileName, const char* section) {
    SetFile(fileName, section);
}

int tIniFile::SetFile(const char* fileName, const char* section) {
    // A null argument keeps the earlier value. The result is the file name's length, so 0 means no
    // file is set.
    if (fileName != nullptr) fileName_.AssignChars(fileName);
    if (section != nullptr) defaultSection_.AssignChars(section);
    return fileName_.Length();
}

void tIniFile::GetString(const char* section, const char* key, const char* defaultValue,
                         tString& out) {
    // A value read here is limited to what fits in 255 bytes with its terminator.
    char buffer[255];
    if (HasFile())
        platform::GetPrivateProfileString(SectionOr(section), key, defaultValue, buffer,
                                          sizeof buffer, fileName_.c_str());
    else
        platform::GetProfileString(SectionOr(section), key, defaultValue, buffer, sizeof buffer);
    out.AssignChars(buffer);
}

int tIniFile::WriteString(const char* section, const char* key, const char* value) {
    if (HasFile())
        return platform::WritePrivateProfileString(SectionOr(section), key, value,
                                                   fileName_.c_str())
                   ? 1
                   : 0;
    // Without a file, the section goes to the process-wide profile as given, not through
    // SectionOr.
    return platform::WriteProfileString(section, key, value) ? 1 : 0;
}

int tIniFile::GetInt(const char* section, const char* key, int defaultValue) {
    if (!HasFile()) return static_cast<int>(platform::GetProfileInt(section, key, defaultValue));
    const char* name = SectionOr(section);
    // An empty resolved section returns 0, not defaultValue, and the file is not read.
    if (name[0] == '\0') return 0;
    return static_cast<int>(
        platform::GetPrivateProfileInt(name, key, defaultValue, fileName_.c_str()));
}

int tIniFile::WriteInt(const char* section, const char* key, unsigned value) {
    char text[16];
    // The unsigned value is written as a signed number, so 4294967295 is stored as "-1". The
    // 16-byte buffer fits any int.
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    return WriteString(SectionOr(section), key, text);
}

bool tIniFile::GetBool(const char* section, const char* key, bool defaultValue) {
    // Any nonzero stored integer reads as true.
    return GetInt(SectionOr(section), key, defaultValue ? 1 : 0) != 0;
}

int tIniFile::WriteBool(const char* section, const char* key, bool value) {
    return WriteString(SectionOr(section), key, value ? "1" : "0");
}

int tIniFile::DeleteSection(const char* section) {
    // A null key and value ask the profile call to remove the whole section.
    return platform::WritePrivateProfileString(SectionOr(section), nullptr, nullptr,
                                               fileName_.c_str())
               ? 1
               : 0;
}

int tIniFile::DeleteKey(const char* section, const char* key) {
    return platform::WritePrivateProfileString(SectionOr(section), key, nullptr, fileName_.c_str())
               ? 1
               : 0;
}

void tIniFile::GetSectionNames(tAutoArray<tString>& out) {
    // A null section asks for the list of section names, limited to 16384 bytes. Key lists get
    // 32768.
    std::vector<char> buffer(16384);
    platform::GetPrivateProfileString(nullptr, nullptr, nullptr, buffer.data(),
                                      static_cast<std::uint32_t>(buffer.size()), fileName_.c_str());
    AppendNames(buffer, out);
}

void tIniFile::GetKeyNames(const char* section, tAutoArray<tString>& out) {
    std::vector<char> buffer(32768);
    platform::GetPrivateProfileString(SectionOr(section), nullptr, nullptr, buffer.data(),
                                      static_cast<std::uint32_t>(buffer.size()), fileName_.c_str());
    AppendNames(buffer, out);
}
