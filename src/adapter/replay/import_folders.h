// The folders of an import. Each is made new for its run, readable by its owner only, under a
// name nobody can have planted first; the import removes only what it made.
#pragma once

#include "platform/owner_mark.h"

#include <QString>

#include <cstddef>
#include <string>

namespace replay {

// "<parent>/extracted" when no such entry exists, otherwise a fresh "<parent>/extracted-XXXXXX".
// Empty when neither can be made.
QString MakeExtractionFolder(const QString& parent);

// "<temporary folder>/orxrply<milliseconds since 1970>", the milliseconds counted on while a
// name is taken. Empty when no folder can be made.
QString MakeDatabaseFolder(const QString& temporaryFolder, long long milliseconds);

// A folder (not a link to one) owned by this process's user.
bool IsOwnFolder(const QString& path);

// A folder as MakeDatabaseFolder makes one: "orxrply<digits>" right in the temporary folder, this
// user's own, no link, and closed to everyone else.
bool IsDatabaseFolder(const QString& path);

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

    // Opens the folder at path: a folder of this user's, not a link; when closed, one that no
    // one else may enter.
    bool Open(const QString& path, bool closed);
    // The import's mark in it (kImportMark), taken over as OwnerMark::TakeOver does.
    platform::OwnerMark::Found TakeOverMark(std::string* text, std::size_t maxBytes);
    // Removes the folder with all it holds, its mark included.
    bool Remove();
    // Takes its mark away, and nothing else.
    void RemoveMark();

private:
    void Close();

    int parent_ = -1;
    int folder_ = -1;
    std::string name_;
    platform::OwnerMark mark_;
};

} // namespace replay
