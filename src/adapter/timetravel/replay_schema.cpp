/*
 * Readies an imported replay database for a session. It checks that the import's tables exist,
 * then inside one BEGIN IMMEDIATE transaction it indexes those tables, derives REPLAY_STEP and
 * indexes it, rolling back on any failure. Prepared lets a database that already has everything
 * pass without a single write. BuildSteps reads each step's top frame with ReadSteps, links steps
 * by level with LinkSteps, and numbers arrivals per source and line.
 */
#include "adapter/timetravel/replay_schema.h"

#include "adapter/replay/replay_database.h"
#include "adapter/timetravel/step_links.h"

#include <cstdint>
#include <unordered_map>

#include <sqlite3.h>

namespace timetravel {

namespace {

// The name must be the one created by the SQL, since Prepared checks existence by this name alone.
struct Index {
    const char* name;
    const char* sql;
};

// On the import's tables: the stack of a step by level; a context's variables, an object's or
// array's members, and the moment of one of them that began last by a step; variables by name
// as the language compares names; contexts by name.
const Index kImportIndexes[] = {
    {"STACK_MOMENT_STEP",
     "CREATE INDEX IF NOT EXISTS STACK_MOMENT_STEP ON STACK_MOMENT (TIMELINEID, STACKLEVEL)"},
    {"VME_CONTEXT_MEMBER", "CREATE INDEX IF NOT EXISTS VME_CONTEXT_MEMBER ON VARIABLEMOMENTENTITY "
                           "(CONTEXT_ID, VAR_PARENT_ID, VARIABLE_ID, TIMELINE_START_ID, ID)"},
    {"VARIABLE_NAME_NOCASE",
     "CREATE INDEX IF NOT EXISTS VARIABLE_NAME_NOCASE ON VARIABLE (NAME COLLATE NOCASE)"},
    {"CONTEXT_NAME", "CREATE INDEX IF NOT EXISTS CONTEXT_NAME ON CONTEXT (NAME)"},
};

// The arrivals at a source line in order, and the steps of each level.
const Index kStepIndexes[] = {
    {"REPLAY_STEP_LINE",
     "CREATE INDEX IF NOT EXISTS REPLAY_STEP_LINE ON REPLAY_STEP (SOURCEID, SOURCELINE, ID)"},
    {"REPLAY_STEP_HIT",
     "CREATE INDEX IF NOT EXISTS REPLAY_STEP_HIT ON REPLAY_STEP (SOURCEID, SOURCELINE, HIT)"},
};

const char* const kImportTables[] = {
    "TIMELINE", "STACK_MOMENT", "STACK_FRAME",    "SOURCE",
    "CONTEXT",  "VARIABLE",     "VARIABLE_VALUE", "VARIABLEMOMENTENTITY"};

// Any row at all from sqlite_master counts as found.
bool Exists(ReplayDatabase& database, const char* type, const char* name) {
    ReplayStatement query(&database, "SELECT 1 FROM sqlite_master WHERE type = ?1 AND name = ?2");
    bool found = false;
    query.bindText(1, type).bindText(2, name).query([&found](const ReplayRow&) { found = true; });
    return found;
}

// On failure, SQLite's message replaces *error; on success *error is left as it was.
bool Run(ReplayDatabase& database, const std::string& sql, QString* error) {
    std::string message;
    if (database.execNoCallback(sql, &message) == SQLITE_OK) return true;
    *error = QString::fromLocal8Bit(message.c_str());
    return false;
}

// The top frame of every step in the recording's order; steps whose stack row is missing (its
// insert failed during the import) cannot be shown and are left out.
struct Steps {
    // Parallel vectors in TIMELINE id order, where index i is one step. Frames and sources hold -1
    // where the column is NULL or the LEFT JOIN found no frame.
    std::vector<int> ids, levels, lines, frames, sources;
};

Steps ReadSteps(ReplayDatabase& database) {
    Steps steps;
    ReplayStatement query(&database,
                          "SELECT t.ID, sm.STACKLEVEL, sm.SOURCELINE, sm.STACKFRAMEID, sf.SOURCEID "
                          "FROM TIMELINE t JOIN STACK_MOMENT sm ON sm.ID = t.CURRENTSTACKMOMENTID "
                          "LEFT JOIN STACK_FRAME sf ON sf.ID = sm.STACKFRAMEID ORDER BY t.ID");
    query.query([&steps](const ReplayRow& row) {
        steps.ids.push_back(static_cast<int>(row.integer(0)));
        steps.levels.push_back(static_cast<int>(row.integer(1)));
        steps.lines.push_back(static_cast<int>(row.integer(2)));
        steps.frames.push_back(row.isNull(3) ? -1 : static_cast<int>(row.integer(3)));
        steps.sources.push_back(row.isNull(4) ? -1 : static_cast<int>(row.integer(4)));
    });
    return steps;
}

bool BuildSteps(ReplayDatabase& database, QString* error) {
    const Steps steps = ReadSteps(database);
    // The links are positions in these vectors, negative for none; idAt turns them into TIMELINE
    // ids.
    const StepLinks links = LinkSteps(steps.levels);
    if (!Run(database,
             "CREATE TABLE REPLAY_STEP (ID INTEGER PRIMARY KEY, STACKLEVEL INTEGER NOT NULL, "
             "SOURCELINE INTEGER NOT NULL, STACKFRAMEID INTEGER, SOURCEID INTEGER, "
             "HIT INTEGER NOT NULL, NEXT_OVER INTEGER, NEXT_OUT INTEGER, PREV_OVER INTEGER, "
             "PREV_OUT INTEGER)",
             error))
        return false;
    ReplayStatement insert(&database,
                           "INSERT INTO REPLAY_STEP VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)");
    std::unordered_map<std::uint64_t, int> hits;
    const auto idAt = [&steps](int index) {
        return index < 0 ? -1 : steps.ids[static_cast<std::size_t>(index)];
    };
    for (size_t i = 0; i < steps.ids.size(); ++i) {
        const std::uint64_t key =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(steps.sources[i])) << 32) |
            static_cast<std::uint32_t>(steps.lines[i]);
        // The map starts each key at 0, so the first arrival gets HIT 1 and the third at the same
        // line gets 3.
        const int hit = ++hits[key];
        std::string message;
        const int code = insert.bind(1, steps.ids[i])
                             .bind(2, steps.levels[i])
                             .bind(3, steps.lines[i])
                             .bindId(4, steps.frames[i])
                             .bindId(5, steps.sources[i])
                             .bind(6, hit)
                             .bindId(7, idAt(links.nextOver[i]))
                             .bindId(8, idAt(links.nextOut[i]))
                             .bindId(9, idAt(links.prevOver[i]))
                             .bindId(10, idAt(links.prevOut[i]))
                             .run(&message);
        // Stops at the first failed insert; the caller rolls the whole transaction back.
        if (code != SQLITE_OK) {
            *error = QString::fromLocal8Bit(message.c_str());
            return false;
        }
    }
    return true;
}

bool Prepared(ReplayDatabase& database) {
    if (!Exists(database, "table", "REPLAY_STEP")) return false;
    for (const Index& index : kImportIndexes) {
        if (!Exists(database, "index", index.name)) return false;
    }
    for (const Index& index : kStepIndexes) {
        if (!Exists(database, "index", index.name)) return false;
    }
    return true;
}

} // namespace

// Only the import's indexes are returned; REPLAY_STEP's indexes are created with the table.
std::vector<std::string> ReplayIndexStatements() {
    std::vector<std::string> statements;
    for (const Index& index : kImportIndexes)
        statements.emplace_back(index.sql);
    return statements;
}

bool PrepareReplayDatabase(ReplayDatabase& database, QString* error) {
    // Another session may be preparing the same database: wait for it rather than fail.
    sqlite3_busy_timeout(database.handle(), 60000);
    for (const char* table : kImportTables) {
        if (!Exists(database, "table", table)) {
            *error =
                QStringLiteral("The replay database has no table %1.").arg(QLatin1String(table));
            return false;
        }
    }
    // A prepared database needs no write, so that one on read-only storage opens too.
    if (Prepared(database)) return true;
    // IMMEDIATE takes the write lock at once, so two sessions never build REPLAY_STEP side by
    // side.
    if (!Run(database, "BEGIN IMMEDIATE", error)) return false;
    // Chained with &&, so no statement runs after the first failure and *error keeps that
    // failure's message.
    bool done = true;
    for (const Index& index : kImportIndexes) {
        done = done && Run(database, index.sql, error);
    }
    // Checked again under the lock: another session may have built the table after Prepared ran,
    // or only the indexes may be missing.
    if (done && !Exists(database, "table", "REPLAY_STEP")) done = BuildSteps(database, error);
    for (const Index& index : kStepIndexes) {
        done = done && Run(database, index.sql, error);
    }
    QString ignored;
    if (!done) {
        // A ROLLBACK error goes to ignored, so the original failure stays in *error.
        Run(database, "ROLLBACK", &ignored);
        return false;
    }
    return Run(database, "COMMIT", error);
}

} // namespace timetravel
