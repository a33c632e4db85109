// What the replay-session tests share: the known recorded run (support/recorded_run.h) imported
// by the program itself, small logs imported in this process the way the import does it, and
// compact texts of what a session shows, to compare with what a test works out by hand.
#pragma once

#include "adapter/timetravel/replay_session.h"
#include "support/temp_dir.h"

#include <functional>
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

// Runs SQL on a database file as a hand that crafts one would (its header stays as it was).
void Craft(const std::string& database, const std::string& sql);

// Ends the test program with a message when it is still alive `seconds` after it was made and
// not yet gone: a call that never returns fails its test instead of hanging the suite.
class Watchdog {
public:
    Watchdog(std::string what, int seconds);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The milliseconds a call takes, under a watchdog of 60 seconds.
double Milliseconds(const std::string& what, const std::function<void()>& call);

} // namespace ttest
