// What a replay session adds to an imported replay database so that every move and every view
// is a few index seeks: indexes on the import's tables, and REPLAY_STEP, one row per TIMELINE row
// with its top frame, line, the arrival number at that line and the links of step_links.h.
//
// The import's tables stay as they are. REPLAY_STEP is derived from them in one transaction the
// first time a session opens the database, so a database imported before any of this works, and
// a second session finds it made.
//
// REPLAY_STEP columns: ID (the TIMELINE id, the row's key), STACKLEVEL and SOURCELINE (of the top
// frame's STACK_MOMENT row), STACKFRAMEID, SOURCEID (the top frame's STACK_FRAME source), HIT
// (1 for the first step at that source and line, 2 for the next, ...), NEXT_OVER, NEXT_OUT,
// PREV_OVER, PREV_OUT (TIMELINE ids, NULL for none).
#pragma once

#include <QString>
#include <string>
#include <vector>

class ReplayDatabase;

namespace timetravel {

// The index statements, each "CREATE INDEX IF NOT EXISTS ...". The import may run the ones on its
// own tables at table creation; REPLAY_STEP's come with the table.
std::vector<std::string> ReplayIndexStatements();

// Creates what is missing. False, with SQLite's message in *error, when the database cannot be
// read or written.
bool PrepareReplayDatabase(ReplayDatabase& database, QString* error);

} // namespace timetravel
