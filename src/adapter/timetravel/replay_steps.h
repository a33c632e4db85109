// The steps of a recording read from REPLAY_STEP (adapter/replay/step_dao.h), the stack recorded
// at each, and the frames and sources the stack names. Every call is one or two index seeks.
//
// A row that no import writes (a number out of range, a negative level) reads as no step, and
// the first such row since clearDamage() is kept in damage(), so that the session can say what is
// wrong instead of showing it.
#pragma once

#include "adapter/replay/replay_database.h"

#include <QString>
#include <vector>

namespace timetravel {

// One step: a TIMELINE row and its top frame. id is -1 for no step.
struct Step {
    int id = -1;
    int level = 0; // of the top frame, 0 for the bottom
    int line = 0;
    int frameId = -1;  // STACK_FRAME
    int sourceId = -1; // SOURCE of the top frame
    int hit = 0;       // the how-manyth step at this source and line
    // TIMELINE ids (-1 for none); see step_dao.h.
    int nextOver = -1;
    int nextOut = -1;
    int prevOver = -1;
    int prevOut = -1;

    bool valid() const { return id >= 0; }
};

// The STACK_MOMENT row of one level of a step.
struct StackRow {
    bool found = false;
    int line = 0;
    int frameId = -1;
};

// A STACK_FRAME row with its source's name.
struct FrameRow {
    QString function;
    QString source;
    int sourceId = -1;
};

class ReplaySteps {
public:
    explicit ReplaySteps(ReplayDatabase* database);

    Step at(int id);
    Step first();
    Step last();
    // The nearest step after (before) the TIMELINE id given; in 64 bits, so that a bound one
    // past a step at either end of int's range can be given.
    Step after(long long id);
    Step before(long long id);

    // The steps at a source line: the first after (the last before) a TIMELINE id, and the one
    // whose hit number is given.
    Step arrivalAfter(int sourceId, int line, long long id);
    Step arrivalBefore(int sourceId, int line, long long id);
    Step arrivalNumbered(int sourceId, int line, int hit);

    // The STACK_MOMENT row of a step at a level.
    StackRow stackRow(int id, int level);
    FrameRow frame(int frameId);
    // The SOURCE ids whose name, or the file name at its end, is name without regard to case.
    std::vector<int> sourcesNamed(const QString& name);
    // TIMELINE.TIMESTAMP, milliseconds since 1970.
    long long timestamp(int id);

    // What the first row that no import writes was, since the last clearDamage(); empty if none.
    const QString& damage() const { return damage_; }
    void clearDamage() { damage_.clear(); }
    // Records damage found by a reader of the steps (the first one counts).
    void damaged(const QString& what);

private:
    Step one(ReplayStatement& query);

    ReplayStatement at_;
    ReplayStatement after_;
    ReplayStatement before_;
    ReplayStatement arrivalAfter_;
    ReplayStatement arrivalBefore_;
    ReplayStatement arrivalNumbered_;
    ReplayStatement stackRow_;
    ReplayStatement frame_;
    ReplayStatement sources_;
    ReplayStatement timestamp_;
    QString damage_;
};

} // namespace timetravel
