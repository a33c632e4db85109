// Folder searches, the two listings with their attribute-letter filters, and path look-ups.
#include "lib_base/datetime.h"
#include "lib_base/diskman_local.h"
#include "lib_base/utils.h"
#include "platform/files.h"

#include <cstring>
#include <ctime>
#include <string>

namespace {

// Wraps the host's folder search. Fill copies the name, the low 32 bits of the size, the local
// write time in seconds and the translated attributes into a tFileInfo. Directory keeps entries
// unless they are folders, hidden or system and the letters do not ask for them. An upper-case V
// hands the whole call to DirectoryAttr, which adds the volume label and keeps only entries whose
// every attribute bit has a letter. Both listings append a new tFileInfo per kept entry and return
// how many were added. FileFindInfo and GetFileAttr look up a single path.
constexpr const char* kSource = "lib_base/dm_listings";

void Fill(tFileInfo& entry, const winfs::FindData& data) {
    entry.GetName().AssignChars(data.name.c_str());
    entry.SetSize(static_cast<int>(static_cast<std::uint32_t>(data.size))); // the low 32 bits
    std::int64_t seconds = 0;
    FileTimeToLocal(&data.lastWriteTime, &seconds);
    entry.SetTime(seconds);
    entry.SetAttributes(HostToFileAttr(data.attributes));
}

// A network name, a drive alone ("X:") or the C drive's root: the host cannot search those
// themselves, so a search for them makes their entry up.
bool LooksLikeRoot(const char* pattern) {
    // For example, "\\server", "D:" and "C:/" qualify, but "D:\" does not.
    if (pattern == nullptr) return false;
    if (pattern[0] == '\\' && pattern[1] == '\\') return true;
    if (std::strlen(pattern) == 2 && pattern[1] == ':') return true;
    for (const char* root : {"c:\\", "C:\\", "c:/", "C:/"})
        if (std::strcmp(pattern, root) == 0) return true;
    return false;
}

// The entry bit of a filter letter of DirectoryAttr, 0 for any other letter.
int MaskBit(char letter) {
    static const struct {
        char letter;
        int bit;
    } kLetters[] = {
        {'A', FATTR_ARCHIVE},   {'C', FATTR_COMPRESSED}, {'D', FATTR_DIRECTORY},
        {'E', FATTR_ENCRYPTED}, {'H', FATTR_HIDDEN},     {'I', FATTR_NOT_INDEXED},
        {'N', FATTR_NORMAL},    {'O', FATTR_OFFLINE},    {'P', FATTR_REPARSE_POINT},
        {'R', FATTR_READONLY},  {'S', FATTR_SYSTEM},     {'T', FATTR_TEMPORARY},
        {'X', FATTR_SPARSE},
    };
    const char upper = (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 32) : letter;
    for (const auto& l : kLetters)
        if (l.letter == upper) return l.bit;
    return 0;
}

bool HasVolumeLetter(const char* letters) {
    return letters != nullptr && std::strchr(letters, 'V') != nullptr;
}

} // namespace

tFindHandle tDiskManLocalAbs::FindFirst(const char* pattern, tFileInfo& entry, bool, bool,
                                        bool* rootMadeUp) {
    winfs::FindData data;
    // The pattern goes to the host unconverted, and the case flags are ignored.
    tFindHandle find = winfs::FindFirstFile(pattern, &data);
    if (find != nullptr) {
        Fill(entry, data);
        return find;
    }
    // The made-up entry is a folder named by the pattern, with size 0 and the current time. The
    // function still returns null, so FindNext cannot follow it. Callers must preset rootMadeUp to
    // false.
    if (LooksLikeRoot(pattern) &&
        winfs::GetFileAttributes(pattern) != winfs::kInvalidFileAttributes) {
        entry.GetName().AssignChars(pattern);
        entry.SetSize(0);
        entry.SetTime(static_cast<std::int64_t>(std::time(nullptr)));
        entry.SetAttributes(FATTR_DIRECTORY);
        if (rootMadeUp != nullptr) *rootMadeUp = true;
    }
    return nullptr;
}

bool tDiskManLocalAbs::FindNext(tFindHandle find, tFileInfo& entry) {
    winfs::FindData data;
    if (!winfs::FindNextFile(find, &data)) return false;
    Fill(entry, data);
    return true;
}

bool tDiskManLocalAbs::FindClose(tFindHandle find) {
    winfs::FindClose(find);
    return true;
}

int tDiskManLocalAbs::Directory(const char* pattern, const char* letters, tFileList& list,
                                bool caseFlag) {
    // Only an upper-case V is looked for; a lower-case one is ignored here.
    if (HasVolumeLetter(letters)) return DirectoryAttr(pattern, letters, list, caseFlag);
    tFileInfo entry;
    bool rootMadeUp = false;
    tFindHandle find = FindFirst(pattern, entry, false, caseFlag, &rootMadeUp);
    if (find == nullptr && !rootMadeUp) return 0;
    // Folders, hidden and system entries are left out unless their letters ask for them.
    int refused = FATTR_DIRECTORY | FATTR_HIDDEN | FATTR_SYSTEM;
    for (const char* l = letters != nullptr ? letters : ""; *l != '\0'; ++l) {
        if (*l == 'D' || *l == 'd') refused &= ~FATTR_DIRECTORY;
        if (*l == 'H' || *l == 'h') refused &= ~FATTR_HIDDEN;
        if (*l == 'S' || *l == 's') refused &= ~FATTR_SYSTEM;
    }
    int count = 0;
    do {
        if ((entry.GetAttributes() & refused) == 0) {
            list.Add(new tFileInfo(entry));
            ++count;
        }
    } while (find != nullptr && FindNext(find, entry));
    FindClose(find);
    return count;
}

int tDiskManLocalAbs::DirectoryAttr(const char* pattern, const char* letters, tFileList& list,
                                    bool caseFlag) {
    if (HasVolumeLetter(letters) && pattern != nullptr) {
        // The first three characters name the volume, so "C:\*.*" asks about "C:\".
        const std::string root = std::string(pattern).substr(0, 3);
        std::string label;
        if (winfs::GetVolumeInformation(root.c_str(), &label))
            list.Add(new tFileInfo(label.c_str(), 0, 0, FATTR_OFFLINE));
    }
    tFileInfo entry;
    tFindHandle find = FindFirst(pattern, entry, false, caseFlag, nullptr);
    if (find == nullptr) return 0;
    const bool every = letters == nullptr || *letters == '\0';
    int mask = 0;
    for (const char* l = every ? "" : letters; *l != '\0'; ++l)
        mask |= MaskBit(*l);
    int count = 0;
    do {
        const int attributes = entry.GetAttributes();
        // Every attribute bit of an entry must be among the letters. With "DA", an archived folder
        // is kept but a hidden folder is dropped. An entry with no attributes always passes. With
        // "V" alone the mask is 0, so only such entries remain.
        if (every || (attributes & mask) == attributes) {
            list.Add(new tFileInfo(entry));
            ++count;
        }
    } while (FindNext(find, entry));
    FindClose(find);
    return count;
}

// Surrounding blanks are trimmed and the path is converted. Success is judged by whether the entry
// got a name, so a made-up root counts as found even though FindFirst returns null and an error is
// recorded.
bool tDiskManLocalAbs::FileFindInfo(const char* path, void*, bool caseFlag) {
    tString copy(path != nullptr ? path : "");
    copy.Trim();
    ToWinPath(copy, caseFlag);
    tFileInfo entry;
    tFindHandle find = FindFirst(copy.c_str(), entry, false, caseFlag, nullptr);
    if (find != nullptr)
        FindClose(find);
    else
        RecordHostError(kSource, __LINE__);
    return entry.GetName().Length() != 0;
}

tFileInfo& tDiskManLocalAbs::GetFileAttr(const char* path, tFileInfo& entry) {
    // The path is unconverted and lastError_ is untouched; a failed read yields 0x4FF7.
    entry.SetAttributes(HostToFileAttr(winfs::GetFileAttributes(path)));
    return entry;
}
