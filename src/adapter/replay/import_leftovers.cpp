#include "adapter/replay/import_leftovers.h"

#include "adapter/replay/import_folders.h"
#include "adapter/replay/map_binding.h"
#include "adapter/replay/path_text.h"
#include "adapter/replay/replay_map.h"
#include "platform/owner_mark.h"
#include "platform/system_error.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace replay {

namespace {

// An entry names a few paths.
constexpr std::size_t kEntryBytes = 256 * 1024;
// A mark holds a token.
constexpr std::size_t kMarkBytes = 256;

// What earlier versions named their notes in the map's folder.
const char kEarlierPrefix[] = ".import-";

// The names in the open folder that begin with prefix.
std::vector<std::string> NamesIn(int folder, const char* prefix) {
    std::vector<std::string> names;
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0) ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix, std::strlen(prefix)) == 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

QString QtName(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// Whether the map that a database folder was made for names it now. False with *unknown when
// that cannot be told: the map's folder is gone, moved, replaced or not the user's alone, or its
// map cannot be read.
bool NamedByItsMap(const MarkedFolder& held, const std::string& path, const std::string& mapFolder,
                   std::string* unknown) {
    MapIdentity kept;
    QString key;
    if (!ReadBinding(held.fd(), &kept, &key)) {
        // No record at all: not made for a map yet, and no map can name it. A record there that
        // cannot be read leaves that open.
        struct stat st {};
        const bool there = ::fstatat(held.fd(), kBindingFile, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!there && errno == ENOENT) return false;
        *unknown = std::string("its record of the map it was made for (") + kBindingFile + ") " +
                   (there ? "is not one this program wrote"
                          : "cannot be examined: " + platform::SystemErrorMessage(errno));
        return false;
    }
    MapFolder map;
    std::string why;
    if (!map.OpenFolder(QtName(mapFolder), &why)) {
        *unknown = "the map's folder " + mapFolder + " it was made for cannot be read: " + why;
        return false;
    }
    const MapIdentity::Match match =
        map.isOpen() ? map.identity().Compare(kept) : MapIdentity::Match::None;
    if (match == MapIdentity::Match::None) {
        *unknown = "the map's folder " + mapFolder + " it was made for is no longer there (a "
                   "working folder moved, or removed)";
        return false;
    }
    const MapRead read = map.Read();
    if (!read.readable) {
        *unknown = "the map " + QFile::encodeName(map.mapPath()).toStdString() +
                   " that may name it cannot be read: " + read.why;
        return false;
    }
    const bool named = MapNames(read.members, PathText(QtName(path)));
    // Removed only for the very map it was made for: on another device, the map's folder at that
    // path may be a copy of it (a snapshot or an image mounted there), whose original names it.
    if (!named && match != MapIdentity::Match::Same)
        *unknown = "the map's folder " + mapFolder + " it was made for is on another device now "
                   "(a copy of the disk, or the same disk after its devices were numbered anew), "
                   "and its map does not name it";
    return named;
}

// Deals with one folder an ended import noted; false when it stays where it should not (its
// removal failed, or it lies in another temporary folder, whose imports remove it), so that the
// note stays for the next import. fresh: the name, in the same
// folder, that the note claims outright (empty: none).
bool Settle(const JournalFolder& noted, const JournalNote& note, const std::string& fresh,
            const std::string& temporaryFolder, const LeftoverReport& report) {
    const std::string& path = noted.path;
    const bool marked = noted.claim == JournalFolder::Claim::Marked;
    // A database folder of another temporary folder, noted by an import run with another TMPDIR:
    // it is looked at as any other, but changed only by an import that holds that folder, and its
    // note stays until one does.
    bool elsewhere = false;
    if (const std::string refusal = ShapeRefusal(noted, temporaryFolder); !refusal.empty()) {
        elsewhere = IsDatabaseName(path) && ShapeRefusal(noted, HolderOf(path)).empty();
        if (!elsewhere) {
            report.left(path, refusal);
            return true;
        }
    }
    MarkedFolder held;
    if (!held.Open(path, false)) {
        // Nothing there; or, under a name someone else may hold, nothing of the import's.
        const int error = errno;
        if (error == ENOENT || marked) return true;
        const int holder =
            ::open(HolderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
        report.left(path, NotHeldWhy(holder, LastPartOf(path), error));
        if (holder >= 0) ::close(holder);
        return true;
    }
    std::string text;
    const platform::OwnerMark::Found mark = held.TakeOverMark(&text, kMarkBytes);
    // A running import's now: it took the folder over itself.
    if (mark == platform::OwnerMark::Found::Held) return true;
    const bool ours = mark == platform::OwnerMark::Found::Taken && text == note.token;
    if (mark == platform::OwnerMark::Found::Taken && !ours) {
        report.left(path, "it holds the mark of another import than the one that noted it");
        return true;
    }
    if (IsDatabaseName(path)) {
        std::string unknown;
        // Ended after its map named it: the database is whole, and loses only its mark.
        const bool named = NamedByItsMap(held, path, note.mapFolder, &unknown);
        if (!unknown.empty()) {
            report.left(path, "an import that was ended made it, and " + unknown +
                                  "; remove it yourself when no map names it");
            return true;
        }
        if (named) {
            if (ours && elsewhere) return false;
            if (ours && !held.RemoveMark()) {
                report.stays(path + "/" + kImportMark, errno);
                return false;
            }
            return true;
        }
    }
    if (!ours && marked) return true;
    if (!ours && !held.Empty()) {
        report.left(path, "it holds no mark of the import that noted it, and is not empty");
        return true;
    }
    if (elsewhere) {
        report.elsewhere(path, HolderOf(path));
        return false;
    }
    // Under the name the note claims outright before anything in it goes, so that a removal
    // ended half-way is finished by the next import.
    if (marked && !fresh.empty()) held.MoveTo(fresh);
    if (!held.Remove()) {
        if (errno == ENOENT) return true;
        if (errno == ESTALE) {
            report.left(path, "another process moved it away while it was being removed: what "
                              "it held is removed, and what is at its name now is left as it is");
            return true;
        }
        report.stays(path, errno);
        return false;
    }
    report.removed(path);
    return true;
}

// The last part of path when it lies in the same folder as other (empty otherwise).
std::string SiblingName(const std::string& path, const std::string& other) {
    const std::size_t cut = path.rfind('/');
    const std::size_t otherCut = other.rfind('/');
    if (cut == std::string::npos || otherCut == std::string::npos ||
        path.compare(0, cut, other, 0, otherCut) != 0)
        return {};
    return path.substr(cut + 1);
}

} // namespace

void RemoveLeftovers(const JournalPlace& journal, const std::string& temporaryFolder,
                     const LeftoverReport& report) {
    for (const std::string& name : NamesIn(journal.fd(), kJournalPrefix)) {
        platform::OwnerMark entry;
        std::string text;
        if (entry.TakeOverAt(journal.fd(), name, &text, kEntryBytes) !=
            platform::OwnerMark::Found::Taken)
            continue;
        // An entry that says nothing was never put in place whole (a file system without
        // unnamed files, a kill before the rename): it noted no folder yet.
        JournalNote note;
        bool settled = true;
        if (ParseJournalText(text, &note)) {
            for (const JournalFolder& folder : note.folders) {
                std::string fresh;
                for (const JournalFolder& other : note.folders)
                    if (other.claim == JournalFolder::Claim::Fresh && fresh.empty())
                        fresh = SiblingName(other.path, folder.path);
                settled = Settle(folder, note, fresh, temporaryFolder, report) && settled;
            }
        }
        if (settled)
            entry.Remove();
        else
            entry.Release();
    }
}

void RemoveEarlierNotes(const MapFolder& folder,
                        const std::function<void(std::size_t count, const std::string& first)>&
                            removed) {
    if (!folder.isOpen()) return;
    std::size_t count = 0;
    std::string first;
    for (const std::string& name : NamesIn(folder.fd(), kEarlierPrefix)) {
        // Only what earlier versions made: a file of the user's of one name (another name would
        // be another file of the user's, as a hard link a backup unpacked gives).
        struct stat st {};
        if (!IsEarlierNote(name) ||
            ::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
            ::unlinkat(folder.fd(), name.c_str(), 0) != 0)
            continue;
        if (count++ == 0 || name < first) first = name;
    }
    if (count > 0) removed(count, folder.bytes() + "/" + first);
}

} // namespace replay
