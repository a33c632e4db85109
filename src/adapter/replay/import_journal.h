// Where an import notes each folder it is about to make or remove, so that the next import finds
// what one that was ended (a SIGKILL, a power cut) left, however far it had come: an entry
// "replay-import-XXXXXXXXXX" for each, whole, synced and locked by the running import
// (platform/owner_mark.h) before the folder is made or its removal begins, and taken away once
// the folder is where it belongs: removed, kept for the user, or named by the map.
//
// The entries are kept where only the user's own programs write: a folder of the user's under the
// state folder ($XDG_STATE_HOME, by default ~/.local/state), "nexal-dap", closed to everyone else
// and reached by the walk of platform/safe_folder.h. A working folder comes from a repository, an
// archive or a copy, and what it holds is the user's own file all the same: nothing in it is ever
// taken for a note. Each entry carries a token drawn at random, which the mark of each folder it
// names carries too (import_folders.h), so that an entry makes a later import remove only a
// folder that its own import made or marked. The search for leftovers reads these few entries,
// never the shared temporary folder, so that what others keep there costs it nothing.
#pragma once

#include "platform/owner_mark.h"

#include <string>
#include <vector>

namespace replay {

// The entries' names begin so in the notes' folder.
inline constexpr char kJournalPrefix[] = "replay-import-";

// A folder an entry names, and how a later import tells that it is an import's to remove.
struct JournalFolder {
    enum class Claim : char {
        // Named by the import at random where no one else makes that name: the folder there, empty,
        // is the import's too (a kill before its mark was made leaves it so).
        Fresh = 'F',
        // A name someone else may hold too ("extracted" beside the archive), or a folder that the
        // map names: the folder there is the import's only while it holds the entry's mark.
        Marked = 'M',
    };
    Claim claim;
    std::string path; // the file system's bytes
};

// What an entry says.
struct JournalNote {
    // The token that the marks of its folders hold.
    std::string token;
    // The map's folder (".orxreplay") of the import's working folder, the file system's bytes: a
    // database folder that its map names is whole, and is kept.
    std::string mapFolder;
    std::vector<JournalFolder> folders;
};

// The notes' folder, held open.
class JournalPlace {
public:
    JournalPlace() = default;
    ~JournalPlace();
    JournalPlace(const JournalPlace&) = delete;
    JournalPlace& operator=(const JournalPlace&) = delete;

    // Opens the notes' folder of this environment, made (0700) when missing. False, with *why
    // naming the folder, what is wrong and the rule, when it cannot be one.
    bool Open(std::string* why);
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& folder() const { return folder_; }

private:
    int fd_ = -1;
    std::string folder_;
};

// Where the notes are kept: "$XDG_STATE_HOME/nexal-dap" (an absolute path), else
// "$HOME/.local/state/nexal-dap" (the home of the user's account when HOME is not set). Empty,
// with *why, when there is no home to keep them in.
std::string JournalFolderPath(std::string* why);

class JournalEntry {
public:
    JournalEntry() = default;
    JournalEntry(const JournalEntry&) = delete;
    JournalEntry& operator=(const JournalEntry&) = delete;

    // Notes what note says in a new entry of the open place. False, with the cause in *why, when
    // it cannot be written whole.
    bool Make(const JournalPlace& place, const JournalNote& note, std::string* why);
    // Takes the entry away: its folders are where they belong. False, with errno, when it stays
    // (its folders are then settled again by a later import).
    bool Remove();
    // Lets the entry go and leaves it in place: its folders are for the next import to settle.
    void Release();
    bool held() const { return mark_.held(); }

private:
    platform::OwnerMark mark_;
};

// The text of an entry, and what it says (false for a text no entry holds).
std::string JournalText(const JournalNote& note);
bool ParseJournalText(const std::string& text, JournalNote* note);

} // namespace replay
