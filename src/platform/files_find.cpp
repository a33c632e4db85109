// Attributes and folder searches, with the Windows attribute bits made up from what POSIX keeps.
#include "platform/files_internal.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace winfs {

class Find {
public:
    std::vector<FindData> entries;
    std::size_t next = 0;
};

namespace {

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// '*' any run, '?' any one character, letters without regard to ASCII case. One remembered
// star is enough for these two wildcards, so the cost stays the product of the two lengths
// whatever the pattern.
bool WildMatch(const char* text, const char* pattern) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern != '\0' &&
                   (*pattern == '?' || UpperAscii(*pattern) == UpperAscii(*text))) {
            ++pattern;
            ++text;
        } else if (star != nullptr) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// Windows matches a name without a dot as if it ended in one: "*.*" finds every file.
bool NameMatches(const std::string& name, const std::string& pattern) {
    if (WildMatch(name.c_str(), pattern.c_str())) return true;
    return name.find('.') == std::string::npos && WildMatch((name + ".").c_str(), pattern.c_str());
}

std::string BaseName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::string::size_type cut = trimmed.find_last_of('/');
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

std::uint32_t AttributesOf(const std::string& name, const struct stat& st, bool link) {
    std::uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
    if (!(st.st_mode & S_IWUSR)) attributes |= kAttrReadOnly;
    if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= kAttrHidden;
    if (S_ISREG(st.st_mode)) attributes |= kAttrArchive;
    if (link) attributes |= kAttrReparsePoint;
    return attributes != 0 ? attributes : kAttrNormal;
}

// The entry at path, named name. A symbolic link is described by what it leads to, plus the
// reparse bit; a link that leads nowhere, or out of the drive of a server's path (scope), by the
// link itself. errno tells why on failure.
bool Describe(const std::string& path, const std::string& name, FindData& data,
              const HostPath& scope) {
    struct stat own;
    if (::lstat(path.c_str(), &own) != 0) return false;
    const bool link = S_ISLNK(own.st_mode);
    detail::FileStatus status;
    if ((link && !StaysBeneath(scope, path)) || !detail::StatusOfPath(path, status)) {
        status.st = own;
        status.hasBirth = false;
    }
    const struct stat& st = status.st;
    data.name = name;
    data.attributes = AttributesOf(name, st, link);
    data.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint64_t>(st.st_size);
    data.creationTime = detail::FileTimeFrom(status.hasBirth ? status.birth : st.st_ctim);
    data.lastAccessTime = detail::FileTimeFrom(st.st_atim);
    data.lastWriteTime = detail::FileTimeFrom(st.st_mtim);
    return true;
}

// "." and ".." first, then by name without regard to case, as NTFS hands them out.
bool ListedBefore(const FindData& a, const FindData& b) {
    const auto rank = [](const std::string& n) { return n == "." ? 0 : n == ".." ? 1 : 2; };
    if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
    const auto upper = [](char x, char y) { return UpperAscii(x) < UpperAscii(y); };
    if (std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                     upper))
        return true;
    if (std::lexicographical_compare(b.name.begin(), b.name.end(), a.name.begin(), a.name.end(),
                                     upper))
        return false;
    return a.name < b.name;
}

bool ListFolder(const std::string& folder, const std::string& pattern, Find& find,
                const HostPath& scope) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        // A folder of the pattern that is missing, or no folder at all, is a missing path.
        if (errno == ENOENT || errno == ENOTDIR) return detail::Fail(kErrorPathNotFound, errno);
        return detail::FailErrno(errno, folder, detail::ErrorContext::DirectoryTarget);
    }
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    const bool driveRoot = folder == "/" || (scope.confined && folder == scope.root);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A drive's root has no "." and "..".
        if (driveRoot && (name == "." || name == "..")) continue;
        if (!NameMatches(name, pattern)) continue;
        FindData data;
        if (Describe(prefix + name, name, data, scope)) find.entries.push_back(std::move(data));
    }
    ::closedir(dir);
    std::sort(find.entries.begin(), find.entries.end(), ListedBefore);
    return true;
}

} // namespace

Find* FindFirstFile(const char* pattern, FindData* data) {
    HostPath host;
    if (!detail::Translate(pattern, host)) return nullptr;
    const std::string& path = host.path;
    const std::string::size_type cut = path.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "."
                               : cut == 0               ? "/"
                                                        : path.substr(0, cut);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty() || host.device) {
        detail::Fail(kErrorFileNotFound, ENOENT);
        return nullptr;
    }
    auto find = std::make_unique<Find>();
    if (name.find_first_of("*?") == std::string::npos) {
        FindData one;
        if (!Describe(path, name, one, host)) {
            detail::FailErrno(errno, path, detail::ErrorContext::Generic);
            return nullptr;
        }
        find->entries.push_back(std::move(one));
    } else if (!ListFolder(folder, name, *find, host)) {
        return nullptr;
    }
    if (find->entries.empty()) {
        detail::Fail(kErrorFileNotFound, ENOENT);
        return nullptr;
    }
    if (data != nullptr) *data = find->entries[0];
    find->next = 1;
    return find.release();
}

bool FindNextFile(Find* find, FindData* data) {
    if (find == nullptr) return detail::Fail(kErrorInvalidHandle, EBADF);
    if (find->next >= find->entries.size()) return detail::Fail(kErrorNoMoreFiles, 0);
    if (data != nullptr) *data = find->entries[find->next];
    ++find->next;
    return true;
}

bool FindClose(Find* find) {
    delete find;
    return true;
}

std::uint32_t GetFileAttributes(const char* path) {
    HostPath host;
    if (!detail::Translate(path, host)) return kInvalidFileAttributes;
    FindData data;
    if (!Describe(host.path, BaseName(host.path), data, host)) {
        detail::FailErrno(errno, host.path, detail::ErrorContext::Generic);
        return kInvalidFileAttributes;
    }
    return data.attributes;
}

bool SetFileAttributes(const char* path, std::uint32_t attributes) {
    HostPath host;
    if (!detail::Translate(path, host)) return false;
    struct stat st;
    if (::stat(host.path.c_str(), &st) != 0)
        return detail::FailErrno(errno, host.path, detail::ErrorContext::Generic);
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (::chmod(host.path.c_str(), mode) != 0)
        return detail::FailErrno(errno, host.path, detail::ErrorContext::Generic);
    return true;
}

bool GetVolumeInformation(const char* /*root*/, std::string* /*name*/) {
    return detail::Fail(kErrorNotSupported, ENOTSUP);
}

} // namespace winfs
