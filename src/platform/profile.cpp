/*
 * Reads and writes INI-style profile files. Each call loads the whole file and splits it into
 * Lines that keep their raw bytes along with a parsed kind, name and value. It then answers from
 * that list or edits it. Writes rejoin every line's raw bytes, so untouched lines come back byte
 * for byte, and they replace the file through a temporary file and a rename. Names compare
 * ignoring ASCII case, and the first matching section and entry win. One process-wide mutex covers
 * each load, and each load-edit-replace.
 */
#include "platform/profile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads and rewrites of one process do not interleave (the system serialises them on Windows).
std::mutex& ProfileMutex() {
    static std::mutex mutex;
    return mutex;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

char FoldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool SameName(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

// One line of the file: its bytes with their line end, and what they mean.
struct Line {
    enum class Kind { Other, Section, Entry };
    std::string raw; // as in the file, line end included
    Kind kind = Kind::Other;
    std::string name;  // section or key name, trimmed
    std::string value; // entry value, trimmed
};

std::string Content(const std::string& raw) {
    std::size_t n = raw.size();
    // Strips a "\n" and then a "\r", so both LF and CRLF ends go; a last line ending in a lone
    // "\r" loses it too.
    if (n > 0 && raw[n - 1] == '\n') --n;
    if (n > 0 && raw[n - 1] == '\r') --n;
    return raw.substr(0, n);
}

Line Parse(std::string raw) {
    Line line;
    line.raw = std::move(raw);
    const std::string text = Trim(Content(line.raw));
    // A line opening with '[' is a header even without ']': "[abc" names section "abc", and
    // "[ab]c" names "ab".
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        line.kind = Line::Kind::Section;
        line.name =
            Trim(text.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return line;
    }
    const std::size_t eq = text.find('=');
    // Blank lines, ';' comments and lines without '=' stay Other and are never matched, but keep
    // their place; "a=b=c" splits at the first '=' into name a and value b=c.
    if (text.empty() || text[0] == ';' || eq == std::string::npos) return line;
    line.kind = Line::Kind::Entry;
    line.name = Trim(text.substr(0, eq));
    line.value = Trim(text.substr(eq + 1));
    return line;
}

std::vector<Line> Split(const std::string& bytes) {
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        // Each raw keeps its '\n', and a last line without one keeps its bytes as they are, which
        // is why writes call Terminate before appending.
        end = end == std::string::npos ? bytes.size() : end + 1;
        lines.push_back(Parse(bytes.substr(start, end - start)));
        start = end;
    }
    return lines;
}

enum class ReadResult { Ok, Missing, Error };

ReadResult ReadWhole(const char* fileName, std::string& out) {
    out.clear();
    const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC);
    // A missing file is told apart from a read error so that a write can create the file but will
    // not overwrite one it failed to read.
    if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Error;
    char chunk[8192];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return ReadResult::Error;
        }
        if (n == 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadResult::Ok;
}

bool Usable(const char* fileName) {
    return fileName != nullptr && fileName[0] != '\0';
}

// Lines of the file, empty when it cannot be read (reads treat that as a missing file).
std::vector<Line> Load(const char* fileName) {
    std::string bytes;
    if (!Usable(fileName) || ReadWhole(fileName, bytes) != ReadResult::Ok) return {};
    return Split(bytes);
}

// Index of the first header of the section, or -1.
long FindSection(const std::vector<Line>& lines, const char* section) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Line::Kind::Section && SameName(lines[i].name, section))
            return static_cast<long>(i);
    return -1;
}

// One past the last line of the section that starts at header.
std::size_t SectionEnd(const std::vector<Line>& lines, std::size_t header) {
    // A section runs to the next header of any name, so a later header with the same name starts a
    // separate block that FindEntry never searches.
    std::size_t i = header + 1;
    while (i < lines.size() && lines[i].kind != Line::Kind::Section)
        ++i;
    return i;
}

long FindEntry(const std::vector<Line>& lines, std::size_t header, const char* key) {
    const std::size_t end = SectionEnd(lines, header);
    for (std::size_t i = header + 1; i < end; ++i)
        if (lines[i].kind == Line::Kind::Entry && SameName(lines[i].name, key))
            return static_cast<long>(i);
    return -1;
}

std::string Unquote(const std::string& value) {
    // Only matching quotes at both ends are removed: 'x' gives x, while 'x" and a lone quote stay
    // as they are.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

std::uint32_t CopyText(const std::string& text, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    // At most size - 1 bytes are copied, leaving room for the NUL: "abcdef" into size 4 gives
    // "abc" and returns 3.
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<std::uint32_t>(n);
}

// names: each name followed by its NUL. The list gets one more NUL; a list that does not fit is
// cut and still ends in two NULs.
std::uint32_t CopyList(const std::string& names, char* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    // The whole list fits with its extra NUL, and because size is at least 2 here, an empty list
    // still gets its two NULs.
    if (names.size() + 1 <= size) {
        std::memcpy(buffer, names.data(), names.size());
        buffer[names.size()] = '\0';
        if (names.empty()) buffer[1] = '\0';
        return static_cast<std::uint32_t>(names.size());
    }
    // When the list is cut, names "ab\0cd\0" (6 bytes) into size 5 copy "ab\0", add two NULs and
    // return 3.
    std::memcpy(buffer, names.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

std::string DefaultText(const char* defaultValue) {
    std::string text = defaultValue == nullptr ? std::string() : std::string(defaultValue);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

bool HasLineBreak(const char* text) {
    // A '\r' or '\n' in a section, key or value would split one written line into several, so
    // writes refuse any.
    return text != nullptr && std::strpbrk(text, "\r\n") != nullptr;
}

// Writes bytes to a temporary file beside target and renames it over target, keeping an
// existing file's permission bits.
bool ReplaceFile(const std::string& target, const std::string& bytes) {
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    std::string temp = target + ".XXXXXX";
    // mkstemp fills in the XXXXXX and creates the file beside target on the same file system, so
    // rename can replace target in one step.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    if (ok) {
        mode_t mode = existed ? (old.st_mode & 07777) : 0;
        if (!existed) {
            // The umask can only be read by setting it, so it is set to 0 and straight back; a new
            // file then gets 0666 less the mask.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        // fsync comes before the rename, so the new bytes are on disk before target's name points
        // at them.
        ok = ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    }
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// The file a write goes to: a symbolic link's target, so that the link stays a link.
std::string WriteTarget(const char* fileName) {
    char resolved[PATH_MAX];
    // realpath resolves links, so the rename replaces the file a link points to and not the link
    // itself. When it fails, as for a file not yet created, the name is used as given.
    if (::realpath(fileName, resolved) != nullptr) return resolved;
    return fileName;
}

std::string Join(const std::vector<Line>& lines) {
    std::string bytes;
    for (const auto& line : lines)
        bytes += line.raw;
    return bytes;
}

// Makes sure the line ends, so that a line can follow it.
void Terminate(Line& line) {
    if (line.raw.empty() || line.raw.back() != '\n') line.raw += "\r\n";
}

} // namespace

std::uint32_t GetPrivateProfileString(const char* section, const char* key,
                                      const char* defaultValue, char* buffer, std::uint32_t size,
                                      const char* fileName) {
    std::lock_guard<std::mutex> hold(ProfileMutex());
    const std::vector<Line> lines = Load(fileName);
    if (section == nullptr) {
        std::string names;
        for (const auto& line : lines)
            if (line.kind == Line::Kind::Section) names.append(line.name).push_back('\0');
        return CopyList(names, buffer, size);
    }
    const long header = FindSection(lines, section);
    if (key == nullptr) {
        std::string names;
        if (header >= 0) {
            const std::size_t end = SectionEnd(lines, static_cast<std::size_t>(header));
            for (std::size_t i = static_cast<std::size_t>(header) + 1; i < end; ++i)
                if (lines[i].kind == Line::Kind::Entry) names.append(lines[i].name).push_back('\0');
        }
        return CopyList(names, buffer, size);
    }
    const long entry = header < 0 ? -1 : FindEntry(lines, static_cast<std::size_t>(header), key);
    // A missing section or key gives the default without its trailing spaces. A found value comes
    // back unquoted, trimmed only as Parse already trimmed it.
    if (entry < 0) return CopyText(DefaultText(defaultValue), buffer, size);
    return CopyText(Unquote(lines[static_cast<std::size_t>(entry)].value), buffer, size);
}

std::uint32_t GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                   const char* fileName) {
    if (section == nullptr || key == nullptr) return static_cast<std::uint32_t>(defaultValue);
    std::string value;
    {
        std::lock_guard<std::mutex> hold(ProfileMutex());
        const std::vector<Line> lines = Load(fileName);
        const long header = FindSection(lines, section);
        const long entry =
            header < 0 ? -1 : FindEntry(lines, static_cast<std::size_t>(header), key);
        if (entry < 0) return static_cast<std::uint32_t>(defaultValue);
        value = Unquote(lines[static_cast<std::size_t>(entry)].value);
    }
    // strtol runs after the lock is released. Text that starts with no digits gives 0, and a
    // negative number comes back converted to unsigned.
    return static_cast<std::uint32_t>(std::strtol(value.c_str(), nullptr, 10));
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName) {
    if (!Usable(fileName) || section == nullptr || HasLineBreak(section) || HasLineBreak(key) ||
        HasLineBreak(value))
        return false;
    std::lock_guard<std::mutex> hold(ProfileMutex());
    const std::string target = WriteTarget(fileName);
    std::string bytes;
    const ReadResult read = ReadWhole(target.c_str(), bytes);
    if (read == ReadResult::Error) return false;
    std::vector<Line> lines = Split(bytes);
    const long header = FindSection(lines, section);

    // A null key removes the first matching section's block, from its header to the next header
    // and comments inside included; a missing section already counts as removed.
    if (key == nullptr) {
        if (header < 0) return true;
        const std::size_t end = SectionEnd(lines, static_cast<std::size_t>(header));
        lines.erase(lines.begin() + header, lines.begin() + static_cast<long>(end));
        return ReplaceFile(target, Join(lines));
    }
    const long entry = header < 0 ? -1 : FindEntry(lines, static_cast<std::size_t>(header), key);
    if (value == nullptr) {
        if (entry < 0) return true;
        lines.erase(lines.begin() + entry);
        return ReplaceFile(target, Join(lines));
    }

    if (entry >= 0) {
        Line& line = lines[static_cast<std::size_t>(entry)];
        // The line is rebuilt from its stored name and the new value, so old spacing, quotes and
        // line end give way to name=value and CRLF.
        line.raw = line.name + "=" + value + "\r\n";
    } else if (header >= 0) {
        // After the section's last entry (or its header), before trailing blank lines and
        // comments.
        std::size_t after = static_cast<std::size_t>(header);
        const std::size_t end = SectionEnd(lines, after);
        for (std::size_t i = after + 1; i < end; ++i)
            if (lines[i].kind == Line::Kind::Entry) after = i;
        // The line the new entry follows may be the file's last and lack a line end, and Terminate
        // gives it one so the two lines do not run together.
        Terminate(lines[after]);
        Line added;
        added.raw = std::string(key) + "=" + value + "\r\n";
        lines.insert(lines.begin() + static_cast<long>(after) + 1, added);
    } else {
        if (!lines.empty()) Terminate(lines.back());
        Line added;
        added.raw = "[" + std::string(section) + "]\r\n" + key + "=" + value + "\r\n";
        lines.push_back(added);
    }
    return ReplaceFile(target, Join(lines));
}

std::uint32_t GetProfileString(const char* section, const char* key, const char* defaultValue,
                               char* buffer, std::uint32_t size) {
    // With an empty file name, Load reads nothing, so the reads answer as for a missing file, and
    // the write is refused by Usable.
    return GetPrivateProfileString(section, key, defaultValue, buffer, size, "");
}

std::uint32_t GetProfileInt(const char* section, const char* key, int defaultValue) {
    return GetPrivateProfileInt(section, key, defaultValue, "");
}

bool WriteProfileString(const char* section, const char* key, const char* value) {
    return WritePrivateProfileString(section, key, value, "");
}

} // namespace platform
