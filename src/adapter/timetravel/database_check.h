// What a replay session accepts as its database, checked before it reads a step: a file whose
// header the import wrote, and a schema that is the import's to the letter. The rows are checked
// as they are read (replay_steps.h, recorded_values.h), within each request's budget
// (request_budget.h).
#pragma once

#include "adapter/replay/replay_format.h"

#include <QString>

#include <string>

class ReplayDatabase;

namespace timetravel {

enum class DatabaseKind {
    Current, // stamped by this version's import
    Earlier, // an earlier version's import: its rows, without what a replay reads
};

// A file's header (adapter/replay/replay_format.h): an SQLite database with a rollback journal,
// stamped by this version's import or by none. False, with what is wrong in *why, otherwise.
bool CheckDatabaseHeader(const replay::DatabaseHeader& header, DatabaseKind* kind, QString* why);

// Whether anything lies beside the database file name of the open folder (whose path, for the
// words, is shown) under the names SQLite gives a journal ("-journal") or a write-ahead log
// ("-wal", "-shm"): a program is writing the database, or stopped while writing it, and its pages
// may be half written. Looked at in the folder held, not by a path. False, naming the file and
// what it is, in *why.
bool CheckNothingBeside(int folder, const std::string& name, const QString& shown, QString* why);

// Compares an open database's schema with the one this version's import writes, entry by entry
// (each by its type and name): the same tables and indexes, each made by the same statement,
// and nothing else. False, with the first difference in *why.
bool CheckReplaySchema(ReplayDatabase& database, QString* why);

// Whether an open database is one an earlier version imported: every table of the recorded run
// as the import makes it, and nothing the import (or that version's replay) never makes. False,
// with the first table missing or entry different in *why.
bool CheckRecordedTables(ReplayDatabase& database, QString* why);

} // namespace timetravel
