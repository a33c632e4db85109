// Every query a replay session's moves and views run, in one place, so that a test can check
// that each one is answered by index seeks (the import makes the indexes). A query meant to find
// one row says LIMIT 1: a crafted database may hold more where the import writes one.
#pragma once

#include <vector>

namespace timetravel::sql {

#define TIMETRAVEL_STEP_COLUMNS                                                                    \
    "SELECT ID, STACKLEVEL, SOURCELINE, STACKFRAMEID, SOURCEID, HIT, NEXT_OVER, NEXT_OUT, "        \
    "PREV_OVER, PREV_OUT FROM REPLAY_STEP "
#define TIMETRAVEL_MOMENT_COLUMNS                                                                  \
    "SELECT ID, VARIABLE_ID, CONTEXT_ID, VALUE_ID, VME_REF, TIMELINE_START_ID, TIMELINE_END_ID "   \
    "FROM VARIABLEMOMENTENTITY "

// Steps (replay_steps.h).
inline constexpr char kStepAt[] = TIMETRAVEL_STEP_COLUMNS "WHERE ID = ?1 LIMIT 1";
inline constexpr char kStepAfter[] = TIMETRAVEL_STEP_COLUMNS "WHERE ID > ?1 ORDER BY ID LIMIT 1";
inline constexpr char kStepBefore[] =
    TIMETRAVEL_STEP_COLUMNS "WHERE ID < ?1 ORDER BY ID DESC LIMIT 1";
inline constexpr char kArrivalAfter[] =
    TIMETRAVEL_STEP_COLUMNS "WHERE SOURCEID = ?1 AND SOURCELINE = ?2 AND ID > ?3 "
                            "ORDER BY ID LIMIT 1";
inline constexpr char kArrivalBefore[] =
    TIMETRAVEL_STEP_COLUMNS "WHERE SOURCEID = ?1 AND SOURCELINE = ?2 AND ID < ?3 "
                            "ORDER BY ID DESC LIMIT 1";
inline constexpr char kArrivalNumbered[] =
    TIMETRAVEL_STEP_COLUMNS "WHERE SOURCEID = ?1 AND SOURCELINE = ?2 AND HIT = ?3 LIMIT 1";
inline constexpr char kStackRow[] = "SELECT SOURCELINE, STACKFRAMEID FROM STACK_MOMENT "
                                    "WHERE TIMELINEID = ?1 AND STACKLEVEL = ?2 LIMIT 1";
inline constexpr char kFrame[] =
    "SELECT f.FUNCTIONNAME, s.SOURCENAME, f.SOURCEID FROM STACK_FRAME f "
    "LEFT JOIN SOURCE s ON s.ID = f.SOURCEID WHERE f.ID = ?1 LIMIT 1";
inline constexpr char kTimestamp[] = "SELECT TIMESTAMP FROM TIMELINE WHERE ID = ?1 LIMIT 1";
// Read whole when breakpoints change, never by a move or a view: a recording has few sources.
inline constexpr char kSources[] = "SELECT ID, SOURCENAME FROM SOURCE";

// Variables (recorded_values.h).
inline constexpr char kContextNamed[] = "SELECT ID FROM CONTEXT WHERE NAME = ?1 LIMIT 1";
inline constexpr char kNextVariable[] =
    "SELECT VARIABLE_ID FROM VARIABLEMOMENTENTITY WHERE CONTEXT_ID = ?1 "
    "AND VAR_PARENT_ID IS NULL AND VARIABLE_ID > ?2 ORDER BY VARIABLE_ID LIMIT 1";
inline constexpr char kNextMember[] =
    "SELECT VARIABLE_ID FROM VARIABLEMOMENTENTITY WHERE CONTEXT_ID = ?1 "
    "AND VAR_PARENT_ID = ?3 AND VARIABLE_ID > ?2 ORDER BY VARIABLE_ID LIMIT 1";
inline constexpr char kLatestVariableMoment[] =
    TIMETRAVEL_MOMENT_COLUMNS "WHERE CONTEXT_ID = ?1 AND VAR_PARENT_ID IS NULL "
                              "AND VARIABLE_ID = ?2 AND TIMELINE_START_ID <= ?3 "
                              "ORDER BY TIMELINE_START_ID DESC, ID DESC LIMIT 1";
inline constexpr char kLatestMemberMoment[] =
    TIMETRAVEL_MOMENT_COLUMNS "WHERE CONTEXT_ID = ?1 AND VAR_PARENT_ID = ?4 "
                              "AND VARIABLE_ID = ?2 AND TIMELINE_START_ID <= ?3 "
                              "ORDER BY TIMELINE_START_ID DESC, ID DESC LIMIT 1";
inline constexpr char kMoment[] = TIMETRAVEL_MOMENT_COLUMNS "WHERE ID = ?1 LIMIT 1";
inline constexpr char kValue[] =
    "SELECT TYPE, VALUE_AS_STRING FROM VARIABLE_VALUE WHERE ID = ?1 LIMIT 1";
inline constexpr char kVariable[] = "SELECT NAME, MODIFIER FROM VARIABLE WHERE ID = ?1 LIMIT 1";
// The import writes a name once per scope it is met in.
inline constexpr char kVariablesNamed[] =
    "SELECT ID FROM VARIABLE WHERE NAME = ?1 COLLATE NOCASE LIMIT 256";

#undef TIMETRAVEL_STEP_COLUMNS
#undef TIMETRAVEL_MOMENT_COLUMNS

// The queries of every move and view (kSources aside).
inline std::vector<const char*> SessionQueries() {
    return {kStepAt,
            kStepAfter,
            kStepBefore,
            kArrivalAfter,
            kArrivalBefore,
            kArrivalNumbered,
            kStackRow,
            kFrame,
            kTimestamp,
            kContextNamed,
            kNextVariable,
            kNextMember,
            kLatestVariableMoment,
            kLatestMemberMoment,
            kMoment,
            kValue,
            kVariable,
            kVariablesNamed};
}

} // namespace timetravel::sql
