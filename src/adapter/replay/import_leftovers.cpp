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
// removal failed), so that the note stays for the next import.
bool Settle(const JournalFolder& noted, const QJsonObject& map,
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
    if (!held.Remove()) return errno == ENOENT;
    removed(path);
    return true;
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
            for (const JournalFolder& folder : folders)
                settled = Settle(folder, map, removed) && settled;
        }
        if (settled)
            entry.Remove();
        else
            entry.Release();
    }
}

} // namespace replay
