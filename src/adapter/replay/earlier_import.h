// A replay database that an earlier version imported: its rows are this version's, but it lacks
// what a replay reads (replay_format.h), which that version left to the replay's first open. The
// derivation is made once, in place, and only in a folder the import made for the database
// (import_folders.h): never in a file that a map names anywhere else.
#pragma once

#include "adapter/replay/step_dao.h"

#include <QString>

#include <string>

namespace replay {

// Derives what a replay reads into the unstamped database name of the open folder (whose path is
// shown, the file system's bytes), in one transaction, and stamps it: through the folder held,
// whatever its path leads to meanwhile. progress goes from 0 to 100. A database that another
// process stamped meanwhile is left as it is. False, with the reason in *why, when the folder is
// not one the import made for a database right in the temporary folder, or a statement fails;
// the database is then as it was.
bool DeriveEarlierImport(int folder, const std::string& shown, const std::string& name,
                         const ReplayStepDAO::Progress& progress, QString* why);

} // namespace replay
