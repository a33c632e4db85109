// The breakpoints of a replay and the search for the next (or previous) step that stops at one.
//
// A breakpoint is a source line; it is reached by every step whose top frame stands at that line
// of that source. Its hit count at a step is the how-manyth time the recording reaches the line
// there (the same forwards and backwards, wherever the user has moved before), so "3" stops at
// the third time the line runs and ">= 3" at the third and every later one. As in a live session
// a condition, when there is one, decides alone, and the hit count is looked at only without one.
#pragma once

#include "adapter/timetravel/replay_condition.h"
#include "adapter/timetravel/replay_steps.h"

#include <QMap>
#include <QString>
#include <functional>
#include <vector>

namespace timetravel {

// One breakpoint as the IDE set it; hitOperator and hitTarget as the live session's hit-condition
// parser leaves them in a DAP::SourceBreakpoint (0 "=", 1 "!=", 2 ">", 3 "<", 4 ">=", 5 "<=").
struct BreakpointSpec {
    int line = 0;
    QString condition;
    bool hasHitCondition = false;
    int hitOperator = 0;
    int hitTarget = 0;
    QString logMessage;
};

// What the IDE is told of it. One left out (unverified) never stops the replay.
struct BreakpointStatus {
    int line = 0;
    bool verified = false;
    QString message;
};

enum class StopRule { Plain, Condition, HitCount };

struct BreakpointHit {
    Step step;
    QString source; // as the IDE named it
    int line = 0;
    StopRule rule = StopRule::Plain;
    // The conditions tested; cut when the search stopped because no more could be, step then
    // being the last arrival up to which every breakpoint was looked at (none when not one was).
    int tested = 0;
    bool cut = false;
};

// Whether a condition holds at a step, seen from the step's top frame.
using ConditionTest = std::function<bool(const Step& step, const ReplayCondition& condition)>;
// Whether one more condition may be tested.
using TestAllowance = std::function<bool()>;

class ReplayBreakpoints {
public:
    // Replaces the breakpoints of a source (named as the IDE names it: its file name counts,
    // without regard to case).
    std::vector<BreakpointStatus> set(ReplaySteps& steps, const QString& source,
                                      const std::vector<BreakpointSpec>& breakpoints);

    // Forgets the breakpoints of a source.
    void clear(const QString& source);

    // The nearest stop after (forward) or before the TIMELINE id from; false when none. The
    // conditions are tested at the arrivals in the recording's order, as long as mayTest allows.
    bool search(ReplaySteps& steps, int from, bool forward, const ConditionTest& test,
                const TestAllowance& mayTest, BreakpointHit* hit) const;

    static QString SourceKey(const QString& source);

private:
    struct Armed {
        QString source;
        int line = 0;
        std::vector<int> sourceIds;
        bool conditional = false;
        ReplayCondition condition;
        StopRule rule = StopRule::Plain;
        // The hit numbers that stop: lo..hi without skip (-1 for none).
        int lo = 1;
        int hi = 0;
        int skip = -1;
    };

    // The stop of one breakpoint without a condition at one source, nearer than limit (-1: no
    // limit).
    Step nearest(ReplaySteps& steps, const Armed& armed, int sourceId, int from, bool forward,
                 int limit) const;
    // The first arrival at which a condition holds, nearer than hit's step when found is true.
    bool searchConditions(ReplaySteps& steps, int from, bool forward, const ConditionTest& test,
                          const TestAllowance& mayTest, bool found, BreakpointHit* hit) const;

    QMap<QString, std::vector<Armed>> armed_;
};

} // namespace timetravel
