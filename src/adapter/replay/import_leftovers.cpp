#include "adapter/replay/import_leftovers.h"

#include "adapter/replay/import_folders.h"
#include "adapter/replay/import_journal.h"
#include "adapter/replay/path_text.h"
#include "adapter/replay/replay_map.h"
#include "platform/owner_mark.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>

namespace replay {

namespace {

// An entry names a few paths.
constexpr std::size_t kEntryBytes = 256 * 1024;

// The names of the journal's entries: those that begin with the prefix.
std::vector<std::string> EntryNames(const std::string& mapFolder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(mapFolder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kJournalPrefix, sizeof kJournalPrefix - 1) == 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

// Deals with one folder an ended import noted; false when it stays where it should not (its
// removal failed), so that the note stays for the next import. fresh: the name, in the same
// folder, that the note claims outright (empty: none).
bool Settle(const JournalFolder& noted, const std::string& fresh, const QJsonObject& map,
            const std::function<void(const QString&)>& removed) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(noted.path));
    HeldFolder held;
    // Nothing there, or nothing of the import's: no link, no other user's folder, and no folder
    // that others may enter where the import made one closed.
    if (!held.Open(path, noted.claim == JournalFolder::Claim::Fresh)) return true;
    const platform::OwnerMark::Found mark = held.TakeOverMark(nullptr, 0);
    // A running import's now: it noted the folder itself.
    if (mark == platform::OwnerMark::Found::Held) return true;
    // Ended after its map named it: the database is whole.
    if (MapNames(map, PathText(path))) {
        if (mark == platform::OwnerMark::Found::Taken) held.RemoveMark();
        return true;
    }
    if (noted.claim == JournalFolder::Claim::Marked && mark != platform::OwnerMark::Found::Taken)
        return true;
    // Under the name the note claims outright before anything in it goes, so that a removal
    // ended half-way (its mark gone, the folder not yet) is finished by the next import.
    if (noted.claim == JournalFolder::Claim::Marked && !fresh.empty()) held.MoveTo(fresh);
    if (!held.Remove()) return errno == ENOENT;
    removed(path);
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

void RemoveLeftovers(const std::string& mapFolder, const QJsonObject& map,
                     const std::function<void(const QString&)>& removed) {
    for (const std::string& name : EntryNames(mapFolder)) {
        platform::OwnerMark entry;
        std::string text;
        if (entry.TakeOver(mapFolder, name, &text, kEntryBytes) !=
            platform::OwnerMark::Found::Taken)
            continue;
        // A note that names nothing was never put in place whole (a file system without unnamed
        // files, a kill before the rename): it noted no folder yet.
        std::vector<JournalFolder> folders;
        bool settled = true;
        if (ParseJournalText(text, &folders)) {
            for (const JournalFolder& folder : folders) {
                std::string fresh;
                for (const JournalFolder& other : folders)
                    if (other.claim == JournalFolder::Claim::Fresh && fresh.empty())
                        fresh = SiblingName(other.path, folder.path);
                settled = Settle(folder, fresh, map, removed) && settled;
            }
        }
        if (settled)
            entry.Remove();
        else
            entry.Release();
    }
}

} // namespace replay
