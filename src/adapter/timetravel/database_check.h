// What a replay session accepts as its database, checked before it reads a step: a file whose
// header the import wrote, and a schema that is the import's to the letter. The rows are checked
// as they are read (replay_steps.h, recorded_values.h), within each request's budget
// (request_budget.h).
#pragma once

#include "adapter/replay/replay_format.h"

#include <QString>

class ReplayDatabase;

namespace timetravel {

enum class DatabaseKind {
    Current, // stamped by this version's import
    Earlier, // an earlier version's import: its rows, without what a replay reads
};

// A file's header (adapter/replay/replay_format.h): an SQLite database with a rollback journal,
// stamped by this version's import or by none. False, with what is wrong in *why, otherwise.
bool CheckDatabaseHeader(const replay::DatabaseHeader& header, DatabaseKind* kind, QString* why);

// Compares an open database's schema with the one this version's import writes: the same tables
// and indexes, each made by the same statement, and nothing else. False, with the first
// difference in *why.
bool CheckReplaySchema(ReplayDatabase& database, QString* why);

// Whether an open database has every table of the recorded run as the import makes it: one that
// an earlier version imported, or not a replay database at all. False, with the first table
// missing or different in *why.
bool CheckRecordedTables(ReplayDatabase& database, QString* why);

} // namespace timetravel
