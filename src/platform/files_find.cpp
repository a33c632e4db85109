// Attributes and folder searches, with the Windows attribute bits made up from what POSIX keeps.
#include "platform/beneath.h"
#include "platform/files_internal.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The name a place shows: its last part, or for a drive's folder the folder's own name.
std::string ShownName(const detail::Place& place) {
    if (place.confined && place.name == ".") {
        const std::vector<std::string> parts = detail::DriveParts(*place.drive);
        return parts.empty() ? "/" : parts.back();
    }
    return BaseName(place.name);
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

// What a link at the place leads to: the system follows the program's own; a server's is
// followed beneath its drive's folder, and false when it leads nowhere or out.
bool StatusOfTarget(const detail::Place& place, detail::FileStatus& status) {
    if (!place.confined) return detail::StatusOfName(place.Dir(), place.Name(), 0, status);
    detail::Place target;
    return detail::ResolveBeneath(place.drive, place.parts, LastPart::Follow, target) == 0 &&
           target.broken == 0 &&
           detail::StatusOfName(target.Dir(), target.Name(), AT_SYMLINK_NOFOLLOW, status) &&
           !detail::IsForeignLink(target, status.st);
}

// The entry at place, shown as name. A symbolic link is described by what it leads to, plus the
// reparse bit; a link that leads nowhere, or out of the drive of a server's path, by the link
// itself. Another user's file linked in at a server's place is not described (EACCES). errno
// tells why on failure.
bool Describe(const detail::Place& place, const std::string& name, FindData& data) {
    if (place.broken != 0) {
        errno = place.broken;
        return false;
    }
    struct stat own;
    if (::fstatat(place.Dir(), place.Name(), &own, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (place.mustBeFolder && !S_ISDIR(own.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    if (detail::IsForeignLink(place, own)) {
        errno = EACCES;
        return false;
    }
    const bool link = S_ISLNK(own.st_mode);
    detail::FileStatus status;
    const bool described =
        link ? StatusOfTarget(place, status)
             : detail::StatusOfName(place.Dir(), place.Name(), AT_SYMLINK_NOFOLLOW, status);
    if (!described) {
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

// The entry name of the folder open as folder, as a place of its own: a server's keeps the parts
// that reach it from the drive's folder.
detail::Place EntryOf(const detail::Place& pattern, int folder, const std::string& name) {
    detail::Place entry;
    entry.folder = detail::Dup(folder); // the listing's own goes with it
    entry.name = name;
    entry.confined = pattern.confined;
    entry.followLast = !pattern.confined;
    entry.drive = pattern.drive;
    if (pattern.confined) {
        entry.parts.assign(pattern.parts.begin(), pattern.parts.end() - 1);
        entry.parts.push_back(name);
    }
    return entry;
}

// The folder of the program's own pattern.
std::string FolderOf(const std::string& pattern) {
    const std::string::size_type cut = pattern.find_last_of('/');
    return cut == std::string::npos ? "." : cut == 0 ? "/" : pattern.substr(0, cut);
}

// Whether the folder open as folder is the top of what the pattern's paths name: the system's
// root, or a server's drive folder. Such a folder lists no "." and "..".
bool IsTop(const detail::Place& pattern, int folder) {
    if (!pattern.confined) return FolderOf(pattern.name) == "/";
    struct stat st;
    return ::fstat(folder, &st) == 0 && st.st_dev == pattern.drive->dev &&
           st.st_ino == pattern.drive->ino;
}

// The folder that holds the pattern's last part, open for reading.
detail::Fd OpenListed(const detail::Place& pattern) {
    if (pattern.confined)
        return detail::Fd(::openat(pattern.Dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return detail::Fd(::open(FolderOf(pattern.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool ListFolder(const detail::Place& pattern, const std::string& match, Find& find) {
    if (pattern.broken != 0) errno = pattern.broken;
    detail::Fd folder = pattern.broken != 0 ? detail::Fd() : OpenListed(pattern);
    DIR* dir = folder.Valid() ? ::fdopendir(folder.Get()) : nullptr;
    if (dir == nullptr) {
        // A folder of the pattern that is missing, or no folder at all, is a missing path.
        if (errno == ENOENT || errno == ENOTDIR) return detail::Fail(kErrorPathNotFound, errno);
        return detail::FailErrno(errno, "", detail::ErrorContext::DirectoryTarget);
    }
    const int fd = folder.Release(); // the stream owns it now
    const bool top = IsTop(pattern, fd);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (top && (name == "." || name == "..")) continue;
        if (!NameMatches(name, match)) continue;
        FindData data;
        if (Describe(EntryOf(pattern, fd, name), name, data))
            find.entries.push_back(std::move(data));
    }
    ::closedir(dir);
    std::sort(find.entries.begin(), find.entries.end(), ListedBefore);
    return true;
}

} // namespace

Find* FindFirstFile(const char* pattern, FindData* data) {
    detail::Place place;
    if (!detail::Translate(pattern, place)) return nullptr;
    // The pattern's last part; a pattern that ends in a separator has none.
    const std::string name = place.confined
                                 ? (place.mustBeFolder ? std::string() : place.name)
                                 : place.name.substr(place.name.find_last_of('/') + 1);
    if (name.empty() || place.device) {
        detail::Fail(kErrorFileNotFound, ENOENT);
        return nullptr;
    }
    auto find = std::make_unique<Find>();
    if (name.find_first_of("*?") == std::string::npos) {
        FindData one;
        if (!Describe(place, ShownName(place), one)) {
            detail::FailAt(errno, place, detail::ErrorContext::Generic);
            return nullptr;
        }
        find->entries.push_back(std::move(one));
    } else if (!ListFolder(place, name, *find)) {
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
    detail::Place place;
    if (!detail::Translate(path, place)) return kInvalidFileAttributes;
    FindData data;
    if (!Describe(place, ShownName(place), data)) {
        detail::FailAt(errno, place, detail::ErrorContext::Generic);
        return kInvalidFileAttributes;
    }
    return data.attributes;
}

bool SetFileAttributes(const char* path, std::uint32_t attributes) {
    detail::Place place;
    if (!detail::Translate(path, place)) return false;
    struct stat st;
    detail::Fd changed;
    std::string target = place.name;
    if (place.confined) {
        changed = detail::OpenToChange(place, st);
        if (!changed.Valid()) return false;
        target = detail::ThroughDescriptor(changed.Get());
    } else if (!detail::StatusAt(place, st)) {
        return detail::FailAt(errno, place, detail::ErrorContext::Generic);
    }
    mode_t mode = st.st_mode & 07777;
    if (attributes & kAttrReadOnly)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    if (::chmod(target.c_str(), mode) != 0)
        return detail::FailAt(errno, place, detail::ErrorContext::Generic);
    return true;
}

bool GetVolumeInformation(const char* /*root*/, std::string* /*name*/) {
    return detail::Fail(kErrorNotSupported, ENOTSUP);
}

} // namespace winfs
