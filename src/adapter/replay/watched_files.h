// The files SQLite writes for the import, watched: a VFS over the default one that remembers, for
// the calling thread, the first file whose opening, writing, syncing, truncating or removal
// failed, with the system's cause. SQLite's own words name neither ("unable to open database
// file", "database or disk is full", "disk I/O error"), and its errno (sqlite3_system_errno) is
// none after a full disk; a failure of the import names the file (the database, or its journal)
// and the cause ("No space left on device", "Permission denied").
#pragma once

#include <string>

namespace replay {

// The VFS's name (registered on first use); null when it cannot be registered.
const char* WatchedVfs();

// Forgets the calling thread's failure.
void ForgetFileFailure();

// The first failure on the calling thread since the last ForgetFileFailure, as words
// ("writing /tmp/orxrply.../tmp.rpl-journal failed: No space left on device"); empty when there
// was none.
std::string FileFailure();

} // namespace replay
