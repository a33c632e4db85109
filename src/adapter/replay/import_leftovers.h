// What an import that was ended before its work was done leaves (a SIGKILL, a power cut): its
// extraction folder beside the archive, its database folder in the temporary folder, the old
// database of a recording it replaced half removed. Each was noted (import_journal.h) before it
// was made or its removal began, and each is marked, holding the note's token, before anything is
// put in it (import_folders.h).
//
// The next import reads the notes that no running import holds and removes what they name, unless
// its map names it: only a folder of exactly the shape an import makes, of this user's, no link,
// that holds the note's own mark (or, under a random name, nothing at all), so that nothing the
// user made, nothing another program made, and nothing another import is making now is touched.
// Whatever a note names that is not such a folder is left alone, and said once.
#pragma once

#include "adapter/replay/import_journal.h"

#include <cstddef>
#include <functional>
#include <string>

namespace replay {

class MapFolder;

// What settling the notes tells, each a folder's path (the file system's bytes).
struct LeftoverReport {
    std::function<void(const std::string& folder)> removed;
    // A folder a note names that is left as it is, and why; its note goes.
    std::function<void(const std::string& folder, const std::string& why)> left;
    // A folder that could not be removed, or whose mark could not be taken away, and why
    // (errno); its note stays for the next import.
    std::function<void(const std::string& folder, int error)> stays;
    // A folder that an import of another temporary folder (holder, another TMPDIR) would remove,
    // left to such an import: this one removes only in its own; its note stays.
    std::function<void(const std::string& folder, const std::string& holder)> elsewhere;
};

// Settles the notes of the open place. temporaryFolder: the one databases are made in now (the
// file system's bytes, absolute).
void RemoveLeftovers(const JournalPlace& journal, const std::string& temporaryFolder,
                     const LeftoverReport& report);

// The notes that earlier versions kept in the map's folder (".import-XXXXXXXXXX"), which anyone
// who gives the user a working folder can write: each is taken away unread, only as earlier
// versions made it (that name, a regular file of the user's of one name), and removed is called
// once with how many went and the first of them by name (not at all when none did).
void RemoveEarlierNotes(const MapFolder& folder,
                        const std::function<void(std::size_t count, const std::string& first)>&
                            removed);

} // namespace replay
