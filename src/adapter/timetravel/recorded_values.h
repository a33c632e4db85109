// The recorded variables at a step, read from the moments of VARIABLEMOMENTENTITY.
//
// A moment holds one variable's value (VALUE_ID) or refers to another moment (VME_REF) from the
// step TIMELINE_START_ID on. It ends at TIMELINE_END_ID, a step at which it still held: a moment
// replaced by a new value ends at the step where the new one begins (there the newer wins), one
// closed because its variable left its scope ends at the step before. A moment never closed holds
// to the end of the recording, or until a newer moment of its variable in its context begins.
// So the value of a variable in a context at step P is that of its moment that began last at or
// before P, when it has not ended before P.
//
// Variables live in contexts: a function's locals in the CONTEXT named after the function, the
// privates in the one named "2", a source's statics in the one named after the source, and the
// publics in no context (-1). An array element's or object member's moments name the container's
// VARIABLE row as their parent (VAR_PARENT_ID). A function's locals also belong to one call:
// moments that began at or before the step that made the call are an earlier call's (handle.after).
#pragma once

#include "adapter/replay/replay_database.h"
#include "adapter/timetravel/member_path.h"

#include <QString>
#include <array>
#include <cstddef>
#include <limits>
#include <vector>

namespace timetravel {

// No context at all (-1 is the publics').
constexpr int kNoContext = std::numeric_limits<int>::min();

// Names the members of an array or object, at whatever step they are asked for.
struct MemberHandle {
    int contextId = kNoContext;
    int variableId = -1;
    // Moments that began at or before this TIMELINE id belong to an earlier call (-1: none).
    int after = -1;

    bool valid() const { return variableId >= 0; }
};

// A variable as a live server lists it, and what a replay adds to that.
struct RecordedVariable {
    // The name a server gives: the variable's own, "[2]" for an element, "NOME" for a member.
    QString name;
    // The recorded type letter ("N", "C", "A", "O", "L" ...) or type text.
    QString type;
    // The recorded value text; a character value without the double quotes a dump line keeps.
    QString value;
    // What evaluate takes to find it again: "aItens[2]", "oCli:NOME".
    QString path;
    // For an array: its elements at this step (what a live session asks LEN() for).
    int memberCount = 0;
    // For an array or object: its members.
    MemberHandle members;
};

// The scopes a live session shows, by its kind letters and names.
struct RecordedScope {
    char kind = 0; // '3', '2', '1', '5'
    QString name;  // "Local", "Private", "Public", "Static"
    std::vector<RecordedVariable> variables;
};

// Where one frame's variables are: its function's context (kNoContext when nothing was recorded
// in it) with the step that made its call, and its source's context for statics.
struct FrameContexts {
    int local = kNoContext;
    int localAfter = -1;
    int statics = kNoContext;
};

class RecordedValues {
public:
    explicit RecordedValues(ReplayDatabase* database);

    // The CONTEXT of that name (blanks around it ignored), kNoContext when there is none.
    int contextNamed(const QString& name);
    FrameContexts contextsOf(const QString& function, const QString& source, int callStep);

    // Local, Private, Public and Static, in this order, each with its variables (maybe none).
    std::vector<RecordedScope> scopes(int step, const FrameContexts& frame);
    // The members of an array or object at the step; path is the container's own.
    std::vector<RecordedVariable> members(int step, const MemberHandle& handle,
                                          const QString& path);
    // The variable or member the path names, seen from the frame: its locals, the statics of its
    // source, the privates, the publics, in this order.
    bool find(int step, const FrameContexts& frame, const MemberPath& path,
              RecordedVariable* variable);

    // One VARIABLEMOMENTENTITY row.
    struct Moment {
        int id = -1;
        int variableId = -1;
        int contextId = kNoContext;
        int valueId = -1;
        int reference = -1;
        int start = -1;
        bool ended = false;
        int end = -1;
    };

private:
    struct Place;
    struct Named {
        int id = -1;
        int modifier = 0;
        QString name;
    };
    // The VARIABLE rows of a name, without regard to case.
    std::vector<Named> named(const QString& name);
    int privateContext();
    bool latest(const Place& place, int variableId, int step, Moment* moment);
    bool holds(const Moment& moment, int step, int after) const;
    void describe(const Moment& moment, int step, int after, RecordedVariable* variable);
    int countMembers(int step, const MemberHandle& handle);
    int nextVariable(const Place& place, int afterId);
    bool variableRow(int id, QString* name, int* modifier);
    std::vector<Place> placesOf(const FrameContexts& frame);

    ReplayStatement context_;
    ReplayStatement nextTop_;
    ReplayStatement nextMember_;
    ReplayStatement latestTop_;
    ReplayStatement latestMember_;
    ReplayStatement moment_;
    ReplayStatement value_;
    ReplayStatement variable_;
    ReplayStatement named_;
    int privateContext_ = kNoContext;
    bool privateKnown_ = false;
    // The last names looked up: a condition tested at many steps asks for the same few.
    struct NamedEntry {
        QString name;
        std::vector<Named> rows;
    };
    std::array<NamedEntry, 8> namedCache_;
    std::size_t namedNext_ = 0;
};

} // namespace timetravel
