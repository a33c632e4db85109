// The folders of an import. Each is made new for its run, readable by its owner only, under a
// name nobody can have planted first; the import removes only what it made.
#pragma once

#include <QString>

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

// Removes the folder and everything in it, following no symbolic link.
bool RemoveFolder(const QString& path);

} // namespace replay
