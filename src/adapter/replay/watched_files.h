// The files SQLite writes for the import, watched: a VFS over the default one that remembers, for
// the calling thread, the first file whose opening, writing, syncing, truncating or removal
// failed, with the system's cause. SQLite's own words name neither ("unable to open database
// file", "database or disk is full", "disk I/O error"), and its errno (sqlite3_system_errno) is
// none after a full disk; a failure of the import names the file (the database, or its journal)
// and the cause ("No space left on device", "Permission denied").
//
// SQLite's temporary files for a database of this VFS (an index's sort runs, a temporary table)
// are made in the folder that holds the database's own file, which the import holds and judged,
// never where SQLite would read TMPDIR's text again on its own; their names are removed as soon
// as they are open, and a failure names them as SQLite's temporary files.
#pragma once

#include <string>

namespace replay {

// The VFS's name (registered on first use); null when it cannot be registered.
const char* WatchedVfs();

// The name to give SQLite for the file name of the folder held open as folder (whose path is
// shown): "/proc/self/fd/<folder>/<name>", which the kernel resolves through the descriptor
// itself, so that the database and its journal are made in the very folder held, whatever its path
// leads to meanwhile; the path itself where /proc is not there. The VFS takes such a name as it is
// (SQLite's own resolution of links would turn it back into the path), and failures name the file
// by the folder's path. One folder at a time, for the calling thread.
std::string ThroughFolder(int folder, const std::string& shown, const std::string& name);

// Forgets the calling thread's failure.
void ForgetFileFailure();

// The first failure on the calling thread since the last ForgetFileFailure, as words
// ("writing /tmp/orxrply.../tmp.rpl-journal failed: No space left on device"); empty when there
// was none.
std::string FileFailure();

} // namespace replay
