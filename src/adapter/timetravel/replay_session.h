// A replay session: a position in a recorded run, the moves a debugger makes from it (forwards
// and backwards), and what a debugger shows there (the stack, the scopes and variables, the value
// of a name). It reads a database that this version's import wrote (database_check.h), opened
// read-only: it writes nothing, neither to the file nor beside it (one an earlier version imported
// is first derived once, in the folder the import made for it: see Open).
//
// The position is one step, a TIMELINE row; steps are named by their TIMELINE id. Moves by the
// stack level of a step's top frame (0 for the bottom):
//   next             the next step at the same or a shallower level (a call is stepped over);
//   stepIn           the next step;
//   stepOut          the next step at a shallower level;
//   stepBack         the previous step at the same or a shallower level;
//   continueForward  the next step that stops at a breakpoint (replay_breakpoints.h);
//   reverseContinue  the previous such step.
// A forward move that finds no step stops at the last step and says the recording ends there; a
// backward one stops at the first step and says the recording starts there.
//
// Every request (a move, a view, breakpoints) reads within a budget (request_budget.h), and every
// walk over the steps goes one way, each step it reads earlier (or later) than the one before, so
// a request ends within the rows the database holds whatever they say. A request that meets a
// link no import writes, or passes its budget, is not answered: failure() says why, until the
// next request. A move that fails stays where it was.
//
// Frames are named by level, which is the frame id a live session gives (0 at the bottom). One
// thread, the one that opened the session, uses it.
#pragma once

#include "adapter/replay/replay_database.h"
#include "adapter/replay/step_dao.h"
#include "adapter/timetravel/recorded_values.h"
#include "adapter/timetravel/replay_breakpoints.h"
#include "adapter/timetravel/replay_steps.h"
#include "adapter/timetravel/request_budget.h"

#include <QString>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace timetravel {

enum class StopReason { Step, Breakpoint, EndOfRecording, StartOfRecording };

struct MoveResult {
    StopReason reason = StopReason::Step;
    int step = -1;
    // For StopReason::Breakpoint: the breakpoint's source (as the IDE named it), its line and
    // what made it stop.
    QString source;
    int line = 0;
    StopRule rule = StopRule::Plain;
    // A continue that stopped before it found a stop: it tested a condition at this many
    // arrivals, as many as one request may, and stands at the last one (reason Step).
    int searched = 0;
};

struct RecordedFrame {
    int level = 0;
    QString function; // as recorded
    QString source;   // as recorded
    // Where the frame stands: the step's line for the top frame; for a caller, the line of its
    // last step before the call (the recording gives every level the top frame's line).
    int line = 0;
};

// A part of the stack: frames from the top, and how many the stack has in all.
struct StackPage {
    std::vector<RecordedFrame> frames;
    int total = 0;
};

struct Evaluation {
    bool found = false;
    RecordedVariable variable;
    // Why there is no value, when found is false.
    QString message;
};

class ReplaySession {
public:
    // The most frames one stack request gives.
    static constexpr int kMaxFrames = 1000;

    // Opens the database read-only, checks it and stands at the first step. A database an earlier
    // version imported is first derived, once (adapter/replay/earlier_import.h), with its progress
    // (0 to 100) given to derivation. Null, with the reason in *error, when that cannot be done or
    // the recording has no step.
    static std::unique_ptr<ReplaySession> Open(const QString& databasePath, QString* error);
    static std::unique_ptr<ReplaySession>
    Open(const QString& databasePath, const ReplayStepDAO::Progress& derivation, QString* error);
    // The same for the file name of the open folder (whose database is named databasePath in
    // messages): the file is opened, and what lies beside it looked at, in the very folder held,
    // never by its path (the launch's, whose folder the map's check held).
    static std::unique_ptr<ReplaySession> OpenIn(int folder, const std::string& name,
                                                 const QString& databasePath,
                                                 const ReplayStepDAO::Progress& derivation,
                                                 QString* error);
    // The same over a database that is already open (and outlives the session), named name in
    // messages: its schema is checked as a file's is, and nothing is written to it.
    static std::unique_ptr<ReplaySession> Over(ReplayDatabase* database, const QString& name,
                                               QString* error);
    // Hands each database path whose file Open has checked to watch (null: none), before SQLite
    // reads it, so that a test can put another file in its place there.
    using CheckedWatch = void (*)(const QString& path);
    static void WatchChecked(CheckedWatch watch);
    ~ReplaySession();
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;

    // Why the last request was not answered; empty when it was.
    const QString& failure() const { return failure_; }
    // The rows the last request read (request_budget.h).
    long long rowsRead() const { return budget_->rows(); }

    int position() const { return current_.id; }
    const Step& current() const { return current_; }
    int firstStep() const { return first_.id; }
    int lastStep() const { return last_.id; }
    // The step's recorded time, milliseconds since 1970.
    long long timestamp();

    MoveResult next();
    MoveResult stepIn();
    MoveResult stepOut();
    MoveResult stepBack();
    MoveResult continueForward();
    MoveResult reverseContinue();
    // The step a goto to a line of the top frame's source reaches: the first later step at that
    // line, else the last earlier one; -1 when the line never runs.
    int gotoTarget(int line);
    // Moves to any step of the recording; false (and no move) for an id that is none.
    bool moveTo(int step);

    // The frames of the stack at the position from start (0 for the top), at most count of them
    // (0, or more than kMaxFrames: kMaxFrames).
    StackPage stack(int start, int count);
    // The first page of the stack.
    std::vector<RecordedFrame> stack();
    // The scopes of a frame (Local, Private, Public, Static), each with its variables; empty for
    // a level the stack does not have.
    std::vector<RecordedScope> scopes(int level);
    // The members of an array or object at the position; path is the container's.
    std::vector<RecordedVariable> members(const MemberHandle& handle, const QString& path);
    // The value of a variable name or member path seen from a frame.
    Evaluation evaluate(const QString& expression, int level);

    std::vector<BreakpointStatus> setBreakpoints(const QString& source,
                                                 const std::vector<BreakpointSpec>& breakpoints);

private:
    explicit ReplaySession(ReplayDatabase* database);
    static std::unique_ptr<ReplaySession> Start(std::unique_ptr<ReplaySession> session,
                                                const QString& name, QString* error);
    // A request begins: its budget counts from zero and the last failure is forgotten.
    void begin(const RequestBudget::Limits& limits = RequestBudget::kView);
    // A request ends: false, with failure() set, when it met damage or passed its budget.
    bool answered();

    MoveResult moveOr(int target, bool forward, bool outOnly);
    MoveResult continueTo(bool forward);
    // The step a link names from `from`, when it is one the import writes: earlier (later) than
    // from, at a level below (at most, with orEqual) from's. An invalid step, with the damage
    // recorded, otherwise; an invalid step for no link (-1).
    Step follow(const Step& from, int link, bool forward, bool orEqual, const char* what);
    // From a step, the step where the frame at that level last ran: the step that made the
    // call of the frame above it (the step itself for its own level). Invalid when the recording
    // does not show it.
    Step callerAt(const Step& step, int level);
    // The contexts of the frame at that level of the step; false when it has no such frame.
    bool frameAt(const Step& step, int level, FrameContexts* frame);
    bool conditionHolds(const Step& step, const ReplayCondition& condition);

    std::unique_ptr<ReplayDatabase> owned_;
    ReplayDatabase* database_;
    QString name_;
    std::unique_ptr<ReplaySteps> steps_;
    std::unique_ptr<RecordedValues> values_;
    std::unique_ptr<RequestBudget> budget_;
    ReplayBreakpoints breakpoints_;
    // The contexts of each function (STACK_FRAME row) met lately: a condition tested at every
    // arrival on a line would otherwise look them up again each time. Emptied when it holds
    // kMaxKnownFrames, so its memory stays bounded whatever the recording.
    std::unordered_map<int, FrameContexts> frameContexts_;
    static constexpr std::size_t kMaxKnownFrames = 4096;
    Step first_;
    Step last_;
    Step current_;
    QString failure_;
};

} // namespace timetravel
