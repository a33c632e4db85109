// Where an import notes each folder it is about to make or remove, so that the next import finds
// what one that was ended (a SIGKILL, a power cut) left, however far it had come: an entry
// ".import-XXXXXXXXXX" in the map's folder for each, whole, synced and locked by the running
// import (platform/owner_mark.h) before the folder is made or its removal begins, and taken away
// once the folder is where it belongs: removed, kept for the user, or named by the map. The search
// for leftovers reads these few entries of the user's own folder, never the shared temporary
// folder, so that what others keep there (hundreds of thousands of entries) costs it nothing.
#pragma once

#include "platform/owner_mark.h"

#include <QString>

#include <string>
#include <vector>

namespace replay {

// The entries' names begin so in the map's folder.
inline constexpr char kJournalPrefix[] = ".import-";

// A folder an entry names, and how a later import tells that it is an import's to remove.
struct JournalFolder {
    enum class Claim : char {
        // Named by the import at random where no one else makes that name: the folder there
        // (this user's own, no link) is the import's, marked or not.
        Fresh = 'F',
        // A name someone else may hold too ("extracted" beside the archive): the folder there
        // is the import's only while it holds the import's mark.
        Marked = 'M',
    };
    Claim claim;
    std::string path; // the file system's bytes
};

// The map's folder, where an import's entries go, and whether this run made it.
struct JournalPlace {
    std::string folder; // the file system's bytes
    bool made = false;
};

class JournalEntry {
public:
    JournalEntry() = default;
    JournalEntry(const JournalEntry&) = delete;
    JournalEntry& operator=(const JournalEntry&) = delete;

    // Notes the folders in a new entry of the place's folder (made when missing). False, with
    // the cause in *why, when it cannot be written whole.
    bool Make(JournalPlace* place, const std::vector<JournalFolder>& folders, std::string* why);
    // Takes the entry away: its folders are where they belong.
    void Remove();
    // Lets the entry go and leaves it in place: its folders are for the next import to settle.
    void Release();
    bool held() const { return mark_.held(); }

private:
    platform::OwnerMark mark_;
};

// The text of an entry, and the folders it names (false for a text no entry holds).
std::string JournalText(const std::vector<JournalFolder>& folders);
bool ParseJournalText(const std::string& text, std::vector<JournalFolder>* folders);

} // namespace replay
