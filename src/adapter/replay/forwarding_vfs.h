// A VFS of SQLite's that hands every call to the default VFS: the base that the import's watched
// files (watched_files.h) and a replay's checked database (timetravel/checked_database.h) put
// their own calls on.
#pragma once

#include <sqlite3.h>

namespace replay {

// Fills vfs (version 2, named name) so that each of its calls goes to fallback, which it keeps in
// pAppData; the caller then puts its own calls in place of those it changes.
void ForwardToDefault(sqlite3_vfs& vfs, sqlite3_vfs* fallback, const char* name);

// The default VFS that a VFS filled so forwards to.
inline sqlite3_vfs* DefaultOf(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

} // namespace replay
