// A read-only SQLite connection over the database file a session checked (replay_format.h's
// DatabaseFile), reading through that file's own descriptor and nothing else.
//
// Why a VFS of our own rather than SQLite's unix one: that one opens a database by its name.
// Given the descriptor's link (/proc/self/fd/N) it resolves the link to the name the file had and
// opens that name again, so a file put in its place after the check would be read instead; and
// it looks for a journal beside that name, which it would have to roll back into a file it may
// not write. An immutable open (`?immutable=1`) stops the second but not the first, and SQLite
// tells no caller which descriptor it holds, so there is nothing to compare with the checked one.
// This VFS has one file, a copy of the checked descriptor, and tells SQLite that it never changes
// (SQLITE_IOCAP_IMMUTABLE): SQLite then reads only those bytes, takes no lock, and looks for no
// journal or write-ahead log. Temporary files (a sort too large for memory) go to the default
// VFS, which makes them without a name.
#pragma once

class ReplayDatabase;

namespace replay {
class DatabaseFile;
}

namespace timetravel {

// Opens database read-only over the file; false, with SQLite's message in lastError(), when it
// cannot be opened.
bool OpenCheckedDatabase(const replay::DatabaseFile& file, ReplayDatabase* database);

} // namespace timetravel
