// The folders of an import. Each is made new for its run, readable by its owner only, under a
// name nobody can have planted first; the import removes only what it made.
//
// An import may be ended at any instant (a SIGKILL, a power cut), and the next one removes what
// it left. So every folder is noted (import_journal.h) before it exists, and marked as the run's
// (kImportMark, a lock its process holds, holding the note's token) before it holds anything; a
// folder that must bear a name someone else may hold ("extracted") is made under a random name,
// marked, and only then renamed. A folder's mark goes last when it is removed, so that a removal
// ended half-way leaves the mark for the next import to finish it by.
#pragma once

#include "adapter/replay/import_journal.h"
#include "platform/owner_mark.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <string>

namespace replay {

// The mark's name in a folder an import makes; it holds the token of the note that names the
// folder.
inline constexpr char kImportMark[] = ".nexal-import";

// A folder of the run: made or taken over, noted and marked, and in the end removed or kept.
class ImportFolder {
public:
    ImportFolder() = default;
    ImportFolder(const ImportFolder&) = delete;
    ImportFolder& operator=(const ImportFolder&) = delete;

    // "<parent>/extracted" when no such entry exists, otherwise a fresh
    // "<parent>/extracted-XXXXXX". False with *why; *folderCause (the system's words) is set
    // when the folder itself could not be made, beside a note that could be written.
    bool MakeExtraction(const QString& parent, const JournalPlace& journal, std::string* why,
                        std::string* folderCause);
    // "<temporary folder>/orxrply<milliseconds since 1970>-<10 random letters>", noted with the
    // map's folder (the file system's bytes) that is to name it. False with *why.
    bool MakeDatabase(const QString& temporaryFolder, long long milliseconds,
                      const JournalPlace& journal, const std::string& mapFolder,
                      std::string* why);
    // A folder of this user's that the map names, whose database is made again in it. False,
    // *why empty, when it is no longer one, or another import is making a database there now;
    // with *why when the note or the mark cannot be written.
    bool Reuse(const QString& folder, const JournalPlace& journal, const std::string& mapFolder,
               std::string* why);
    // The same for a database folder that the map is to stop naming, taken to be removed once it
    // does (Remove).
    bool TakeForRemoval(const QString& folder, const JournalPlace& journal,
                        const std::string& mapFolder, std::string* why);

    const QString& path() const { return path_; }
    bool held() const { return mark_.held(); }
    // Made by this run (not taken over by Reuse).
    bool made() const { return made_; }

    // Removes the folder with all it holds (its mark last), then its note. False (with errno)
    // when the folder is still there: its note stays, so that the next import removes it.
    bool Remove();
    // Keeps the folder (the user's from now on, or named by the map): its mark goes, then its
    // note. False, with errno, when the mark stays: so does its note, and the next import takes
    // the mark away.
    bool Keep();

private:
    // Makes a folder for its owner only under a fresh random name, noted (with alsoMarked, when
    // given) before it exists; the name in *made. False with *why when the note cannot be
    // written, or with the system's *error when no folder can be made.
    bool MakeNoted(const std::function<QString()>& freshName, const QString& alsoMarked,
                   const JournalPlace& journal, const std::string& mapFolder, QString* made,
                   int* error, std::string* why);
    // Notes an existing folder under claim, then marks it as this run's (an ended import's mark
    // there is taken away first). False as Reuse says.
    bool Take(const QString& folder, JournalFolder::Claim claim, const JournalPlace& journal,
              const std::string& mapFolder, std::string* why);

    QString path_;
    QString fresh_; // the random name it was made under, which its note claims outright
    bool made_ = false;
    bool removable_ = false; // made by this run, or taken to be removed
    std::string token_;
    platform::OwnerMark mark_;
    JournalEntry entry_;
};

// A folder as the import makes one for a database: "orxrply<digits>" (as earlier versions named
// it) or "orxrply<digits>-<10 letters>" right in the temporary folder, this user's own, no link,
// and closed to everyone else.
bool IsDatabaseFolder(const QString& path);

// Why a note's folder is not exactly one that an import makes (empty: it is): an absolute path
// without an empty, "." or ".." part, whose last part is "extracted-XXXXXX" (or, claimed by its
// mark, "extracted"), or "orxrply<digits>-XXXXXXXXXX" right in temporaryFolder (the file system's
// bytes, absolute).
std::string ShapeRefusal(const JournalFolder& folder, const std::string& temporaryFolder);

// Whether the last part of path is a database folder's name.
bool IsDatabaseName(const std::string& path);

// The entry of the folder whose name equals name without regard to case (an exact match first);
// empty when there is none.
QString FindEntry(const QString& folder, const QString& name);

// Removes the folder and everything in it through descriptors, following no symbolic link: a
// link in the folder's place is left alone, and so is what it leads to.
bool RemoveFolder(const QString& path);

// A folder an import made, found by its path and from then on held through descriptors: its
// checks, its mark and its removal all concern the folder found, whatever someone who may write
// beside it puts in its path meanwhile (a link to a folder of the user's).
class HeldFolder {
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    // Opens the folder at path (the file system's bytes): a folder of this user's, not a link;
    // when closed, one that no one else may enter. False with errno (ENOENT: nothing there,
    // ELOOP or ENOTDIR: a link or no folder, EPERM: another's, EACCES: open to others).
    bool Open(const std::string& path, bool closed);
    int fd() const { return folder_; }
    // The import's mark in it (kImportMark), taken over as OwnerMark::TakeOver does, its text
    // (up to maxBytes) in *text when given.
    platform::OwnerMark::Found TakeOverMark(std::string* text, std::size_t maxBytes);
    // Whether it holds nothing but, at most, the files an ended making of its mark left.
    bool Empty();
    // Gives the folder another name in the same folder, never replacing an entry there.
    bool MoveTo(const std::string& name);
    // Removes the folder with all it holds, its mark last. False, with errno, when it stays.
    bool Remove();
    // Takes its mark away, and nothing else. False, with errno, when it stays.
    bool RemoveMark();

private:
    void Close();

    int parent_ = -1;
    int folder_ = -1;
    std::string name_;
    platform::OwnerMark mark_;
};

} // namespace replay
