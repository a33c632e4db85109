// The folders of an import. Each is made new for its run, readable by its owner only, under a
// name nobody can have planted first; the import removes only what it made.
//
// The archive's folder and the temporary folder may be ones that others write to (a team folder
// under umask 002, a drop folder another user owns): a name there is no identity. So each folder
// is made and held at once (platform/held_folder.h), and everything in it is written, read and
// removed through its descriptor; its name is renamed or removed only while it leads to it.
//
// An import may be ended at any instant (a SIGKILL, a power cut), and the next one removes what
// it left. So every folder is noted (import_journal.h) before it exists, and marked as the run's
// (kImportMark, a lock its process holds, holding the note's token) before it holds anything; a
// folder that must bear a name someone else may hold ("extracted") is made under a random name,
// marked, and only then renamed. A folder's mark goes last when it is removed, so that a removal
// ended half-way leaves the mark for the next import to finish it by.
#pragma once

#include "adapter/replay/import_journal.h"
#include "platform/held_folder.h"
#include "platform/owner_mark.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <string>

namespace replay {

// The mark's name in a folder an import makes; it holds the token of the note that names the
// folder.
inline constexpr char kImportMark[] = ".nexal-import";

// How removing a folder of the run ended.
enum class Removal {
    Removed,
    Stays, // it is still there, with what it holds (errno says why): its note stays
    Moved, // its name leads elsewhere now (another process moved it): what it held is removed,
           // and the empty folder stays wherever it was put; what its name leads to is left alone
};

// A folder of the run: made or taken over, noted and marked, held through its descriptor (every
// file in it is written, read and removed through that), and in the end removed or kept. Its
// name in the folder that holds it is renamed or removed only while it still leads to it.
class ImportFolder {
public:
    ImportFolder() = default;
    ImportFolder(const ImportFolder&) = delete;
    ImportFolder& operator=(const ImportFolder&) = delete;

    // "extracted" in the open folder parent (the archive's, whose path is parentPath, the file
    // system's bytes) when no such entry exists, otherwise a fresh "extracted-XXXXXX". False with
    // *why; *folderCause (the system's words) is set when the folder itself could not be made,
    // beside a note that could be written.
    bool MakeExtraction(int parent, const std::string& parentPath, const JournalPlace& journal,
                        std::string* why, std::string* folderCause);
    // "orxrply<milliseconds since 1970>-<10 random letters>" in the open temporary folder (whose
    // path is temporaryPath), noted with the map's folder (the file system's bytes) that is to
    // name it. False with *why.
    bool MakeDatabase(int temporary, const std::string& temporaryPath, long long milliseconds,
                      const JournalPlace& journal, const std::string& mapFolder, std::string* why);
    // The folder held (right in the temporary folder whose path is temporaryPath, of this
    // user's), that the map names and that was checked through that very descriptor, whose
    // database is made again in it. False, *why empty, when its name no longer leads to it (errno
    // ESTALE: what is there now is not the folder checked, and is left as it is), or another
    // import is making a database there now (EBUSY); with *why when the note or the mark cannot
    // be written.
    bool Reuse(const std::string& temporaryPath, platform::HeldFolder held,
               const JournalPlace& journal, const std::string& mapFolder, std::string* why);
    // The same for a database folder that the map is to stop naming, taken to be removed once it
    // does (Remove).
    bool TakeForRemoval(const std::string& temporaryPath, platform::HeldFolder held,
                        const JournalPlace& journal, const std::string& mapFolder,
                        std::string* why);

    // Its path as the notes and the map name it (the file system's bytes), and the same as Qt
    // names files.
    const std::string& path() const { return path_; }
    QString qtPath() const;
    // Where it is now, for words: its path, or wherever another process moved it.
    std::string Where() const { return folder_.Where(); }
    // The folder, held open (-1 when none), and whether its name still leads to it.
    int fd() const { return folder_.fd(); }
    bool Named() const { return folder_.Named(); }
    bool held() const { return mark_.held(); }
    // Made by this run (not taken over by Reuse).
    bool made() const { return made_; }

    // Removes the folder with all it holds (its mark last), then its note; a folder that stays
    // keeps its note, so that the next import removes it. For a folder moved away, *where (when
    // given) says where it is now.
    Removal Remove(std::string* where = nullptr);
    // Keeps the folder (the user's from now on, or named by the map): its mark goes, then its
    // note. False, with errno, when the mark stays: so does its note, and the next import takes
    // the mark away.
    bool Keep();

private:
    // Makes a folder in parent under a fresh random name, noted (with alsoMarked, a name in the
    // same folder, when given) before it exists, and holds it; its name in *made. False with *why
    // when the note cannot be written, or with the system's *error when no folder can be made
    // (ESTALE: another process put something else in its place at once), or when one was made
    // and cannot be held (*stays: it stands at its name, and its note stays for the next import).
    bool MakeNoted(int parent, const std::string& parentPath,
                   const std::function<std::string()>& freshName, const std::string& alsoMarked,
                   const JournalPlace& journal, const std::string& mapFolder, std::string* made,
                   int* error, bool* stays, std::string* why);
    // Notes an existing folder, held, under claim and marks it as this run's (an ended import's
    // mark there is taken away first). False as Reuse says.
    bool Take(const std::string& parentPath, platform::HeldFolder held,
              JournalFolder::Claim claim, const JournalPlace& journal,
              const std::string& mapFolder, std::string* why);
    void Forget();

    platform::HeldFolder folder_;
    std::string path_;
    std::string fresh_; // the random name it was made under, which its note claims outright
    bool made_ = false;
    bool removable_ = false; // made by this run, or taken to be removed
    std::string token_;
    platform::OwnerMark mark_;
    JournalEntry entry_;
};

// Why a folder the import made is not its to use: another process took it away at once (an
// inotify watcher in a folder that others may write to wins that race), and nothing or something
// else is at its name now, which cannot be opened or is not the folder made.
inline constexpr char kTakenAway[] =
    "another process took it away the moment it was made, and what is at its name now, if "
    "anything, is left as it is";

// What such a folder leaves, said after kTakenAway ("; the folder it made ..."; where: in which
// folder it was made, "beside the archive"). The import never held it, and cannot tell it from
// any other empty folder of the user's.
std::string LostFolderWords(const std::string& where);

// Why a folder could not be made, from platform::HeldFolder::Make's errno and *stays: taken away
// (kTakenAway and LostFolderWords(where)) only when its name no longer led to it; otherwise the
// system's words, and, for one made that stays at its name, that it stays, and what the next
// import does with it (next: "the next import removes it").
std::string MakingFailure(int error, bool stays, const std::string& where, const char* next);

// Why a note's folder is not exactly one that an import makes (empty: it is): an absolute path
// without an empty, "." or ".." part, whose last part is "extracted-XXXXXX" (or, claimed by its
// mark, "extracted"), or "orxrply<digits>-XXXXXXXXXX" right in temporaryFolder (the file system's
// bytes, absolute).
std::string ShapeRefusal(const JournalFolder& folder, const std::string& temporaryFolder);

// Whether the last part of path is a database folder's name.
bool IsDatabaseName(const std::string& path);

// The last part of a path, and the folder that holds it ("/" for a part right under it).
std::string LastPartOf(const std::string& path);
std::string HolderOf(const std::string& path);

// A folder an import made, found by its path (or in a folder held open) and from then on held
// through descriptors: its checks, its mark and its removal all concern the folder found, whatever
// someone who may write beside it puts in its path meanwhile (a link to a folder of the user's).
class MarkedFolder {
public:
    MarkedFolder() = default;
    ~MarkedFolder();
    MarkedFolder(const MarkedFolder&) = delete;
    MarkedFolder& operator=(const MarkedFolder&) = delete;

    // Opens the folder at path (the file system's bytes): a folder of this user's, not a link;
    // when closed, one that no one else may enter. False with errno (ENOENT: nothing there,
    // ELOOP or ENOTDIR: a link or no folder, EPERM: another's, EACCES: open to others).
    bool Open(const std::string& path, bool closed);
    int fd() const { return folder_.fd(); }
    // The import's mark in it (kImportMark), taken over as OwnerMark::TakeOver does, its text
    // (up to maxBytes) in *text when given.
    platform::OwnerMark::Found TakeOverMark(std::string* text, std::size_t maxBytes);
    // Whether it holds nothing but, at most, the files an ended making of its mark left.
    bool Empty();
    // Gives the folder another name in the same folder while its name still leads to it, never
    // replacing an entry there.
    bool MoveTo(const std::string& name);
    // Removes the folder with all it holds, its mark last, and its name while that still leads
    // to it. False, with errno, when it stays (ESTALE: emptied, and its name leads elsewhere).
    bool Remove();
    // Takes its mark away, and nothing else. False, with errno, when it stays.
    bool RemoveMark();

private:
    platform::HeldFolder folder_;
    platform::OwnerMark mark_;
};

} // namespace replay
