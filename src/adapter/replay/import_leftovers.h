// What an import that was ended before its work was done leaves (a SIGKILL, a power cut): its
// extraction folder beside the archive and its database folder in the temporary folder. An
// import marks each folder it makes with a file that its running process holds locked
// (platform/owner_mark.h) until the folder is removed or, for a database, named in the map;
// a mark that nobody holds is a leftover's. The next import removes them: only folders of the
// import's own names, of this user's, that carry a mark no running import holds, so that nothing
// the user made, nothing another program made and nothing another import is making now is
// touched.
#pragma once

#include <QString>

#include <functional>
#include <string>

namespace replay {

// The mark's name in a folder an import makes. Its text: the archive, or for a database folder
// the map that is to name it (path_text.h).
inline constexpr char kImportMark[] = ".nexal-import";

// Removes the extraction folders ("extracted", "extracted-XXXXXX") of ended imports beside the
// archive and the database folders ("orxrply<digits>") of ended imports in the temporary folder
// that their map does not name; a database folder the map names loses only its mark. removed is
// called with each folder removed.
void RemoveLeftovers(const QString& archiveFolder, const QString& temporaryFolder,
                     const std::function<void(const QString&)>& removed);

} // namespace replay
