// What an import that was ended before its work was done leaves (a SIGKILL, a power cut): its
// extraction folder beside the archive, its database folder in the temporary folder, the old
// database of a recording it replaced half removed. Each was noted in the journal of the map's
// folder before it was made or its removal began (import_journal.h), and each that holds
// anything is marked with a file that the running import holds locked (platform/owner_mark.h).
// The next import reads the journal, and removes what the entries that no running import holds
// name, unless their map names it: only folders of this user's, no link, that carry no mark a
// running import holds, and of a name someone else may hold only with the import's mark, so that
// nothing the user made, nothing another program made and nothing another import is making now
// is touched.
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <string>

namespace replay {

// Settles the journal of mapFolder (the file system's bytes) against map, the members of its map:
// a folder a member names loses only its mark, any other is removed. removed is called with each
// folder removed.
void RemoveLeftovers(const std::string& mapFolder, const QJsonObject& map,
                     const std::function<void(const QString&)>& removed);

} // namespace replay
