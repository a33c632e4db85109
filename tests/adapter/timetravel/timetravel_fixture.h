// What the replay-session tests share: the known recorded run (support/recorded_run.h) imported
// by the program itself, small logs imported in this process the way the import does it, and
// compact texts of what a session shows, to compare with what a test works out by hand.
#pragma once

#include "adapter/timetravel/replay_session.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

namespace ttest {

// The recorded run's archive, made by make-replay-archive's code and imported by a child
// nexal-dap as a user's import runs: its replay database. Made once per test program; each test
// opens its own session on it.
const std::string& RecordedRunDatabase();

// A log imported in this process as the import imports one (no archive): a new database in dir.
std::string ImportLog(const testsupport::TempDir& dir, const std::string& log);

// A session on a database, or a test failure.
std::unique_ptr<timetravel::ReplaySession> OpenSession(const std::string& database);

// "SOMA LIB.NXS:32 | CALCULA LIB.NXS:23 | U_MAIN PROG.NXS:14", the top first.
std::string Stack(timetravel::ReplaySession& session);
// "Local: aItens={2} nTotal=0 | Private: oCli={...}": the scopes that have variables, each
// variable as name=value, an array with its element count, an object as {...}.
std::string Scopes(timetravel::ReplaySession& session, int level);
// "[1]=A [2]=5" for an array's or object's members.
std::string Members(timetravel::ReplaySession& session,
                    const timetravel::RecordedVariable& container);
// name=value of one variable.
std::string Shown(const timetravel::RecordedVariable& variable);

} // namespace ttest
