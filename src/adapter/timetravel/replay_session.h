// A replay session: a position in a recorded run, the moves a debugger makes from it (forwards
// and backwards), and what a debugger shows there (the stack, the scopes and variables, the value
// of a name). It reads an imported replay database and writes nothing to it beyond what
// replay_schema.h adds once.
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
// Frames are named by level, which is the frame id a live session gives (0 at the bottom). One
// thread, the one that opened the session, uses it.
#pragma once

#include "adapter/replay/replay_database.h"
#include "adapter/timetravel/recorded_values.h"
#include "adapter/timetravel/replay_breakpoints.h"
#include "adapter/timetravel/replay_steps.h"

#include <QString>
#include <memory>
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
};

struct RecordedFrame {
    int level = 0;
    QString function; // as recorded
    QString source;   // as recorded
    // Where the frame stands: the step's line for the top frame; for a caller, the line of its
    // last step before the call (the recording gives every level the top frame's line).
    int line = 0;
};

struct Evaluation {
    bool found = false;
    RecordedVariable variable;
    // Why there is no value, when found is false.
    QString message;
};

class ReplaySession {
public:
    // Opens the database, prepares it (replay_schema.h) and stands at the first step. Null, with
    // the reason in *error, when that cannot be done or the recording has no step.
    static std::unique_ptr<ReplaySession> Open(const QString& databasePath, QString* error);
    ~ReplaySession();
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;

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

    // The stack at the position, the top first.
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
    ReplaySession();
    MoveResult moveOr(int target, bool forward);
    MoveResult continueTo(bool forward);
    // The contexts of the frame at that level of the step; false when it has no such frame.
    bool frameAt(const Step& step, int level, FrameContexts* frame);
    bool conditionHolds(const Step& step, const ReplayCondition& condition);

    ReplayDatabase database_;
    std::unique_ptr<ReplaySteps> steps_;
    std::unique_ptr<RecordedValues> values_;
    ReplayBreakpoints breakpoints_;
    // The contexts of each function (STACK_FRAME row) met so far: a condition tested at every
    // arrival on a line would otherwise look them up again each time. As many entries as the
    // recorded program has functions, however far the session moves.
    std::unordered_map<int, FrameContexts> frameContexts_;
    Step first_;
    Step last_;
    Step current_;
};

} // namespace timetravel
