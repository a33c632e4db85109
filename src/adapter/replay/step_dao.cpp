/*
 * Fills REPLAY_STEP from the written timeline in three passes. ReadSteps loads each step's id,
 * level, line, frame and source into parallel vectors in TIMELINE id order. LinkSteps works out
 * the four links from the levels alone, as indexes into those vectors. derive then writes one
 * ten-column row per step through a batched insert, numbering the hits per source and line as it
 * goes, and reports progress from 40 to 90.
 */
#include "adapter/replay/step_dao.h"

#include "adapter/replay/batched_insert.h"
#include "adapter/replay/import_bounds.h"
#include "adapter/replay/step_links.h"

#include <cstdint>
#include <new>
#include <unordered_map>

#include <sqlite3.h>

namespace {

// The top frame of every step in the recording's order.
struct Steps {
    // Parallel columns: entry i of each vector belongs to the same step, the i-th in id order.
    std::vector<int> ids, levels, lines, frames, sources;
};

// -1 stands for a NULL column, the same value the links use for no step, so both go through
// ReplayBatchedInsert::Id alike.
int IdOr(const ReplayRow& row, int column) {
    return row.isNull(column) ? -1 : static_cast<int>(row.integer(column));
}

bool ReadSteps(ReplayDatabase* database, Steps* steps, std::string* error) {
    // The count only reserves room: its result is not checked, and if it gives 0 the vectors still
    // grow as rows arrive.
    ReplayStatement count(database, "SELECT COUNT(*) FROM TIMELINE");
    std::size_t rows = 0;
    count.query([&rows](const ReplayRow& row) { rows = static_cast<std::size_t>(row.integer(0)); });
    for (std::vector<int>* column :
         {&steps->ids, &steps->levels, &steps->lines, &steps->frames, &steps->sources})
        column->reserve(rows);
    // The inner join leaves out a timeline row without its stack moment; the left join keeps a
    // moment whose frame row is missing, with a NULL source. ORDER BY t.ID gives the order that
    // LinkSteps and the hit numbers depend on.
    ReplayStatement query(database,
                          "SELECT t.ID, sm.STACKLEVEL, sm.SOURCELINE, sm.STACKFRAMEID, sf.SOURCEID "
                          "FROM TIMELINE t JOIN STACK_MOMENT sm ON sm.ID = t.CURRENTSTACKMOMENTID "
                          "LEFT JOIN STACK_FRAME sf ON sf.ID = sm.STACKFRAMEID ORDER BY t.ID");
    return query.query(
               [steps](const ReplayRow& row) {
                   steps->ids.push_back(static_cast<int>(row.integer(0)));
                   steps->levels.push_back(static_cast<int>(row.integer(1)));
                   steps->lines.push_back(static_cast<int>(row.integer(2)));
                   steps->frames.push_back(IdOr(row, 3));
                   steps->sources.push_back(IdOr(row, 4));
               },
               error) == SQLITE_OK;
}

} // namespace

std::string ReplayStepDAO::getCreateTableSql() const {
    return createTableSql("(ID INTEGER PRIMARY KEY, STACKLEVEL INTEGER NOT NULL, "
                          "SOURCELINE INTEGER NOT NULL, STACKFRAMEID INTEGER, SOURCEID INTEGER, "
                          "HIT INTEGER NOT NULL, NEXT_OVER INTEGER, NEXT_OUT INTEGER, "
                          "PREV_OVER INTEGER, PREV_OUT INTEGER)");
}

std::vector<std::string> ReplayStepDAO::getCreateIndexSql() const {
    return {"CREATE INDEX IF NOT EXISTS REPLAY_STEP_LINE ON REPLAY_STEP (SOURCEID, SOURCELINE, ID)",
            "CREATE INDEX IF NOT EXISTS REPLAY_STEP_HIT ON REPLAY_STEP (SOURCEID, SOURCELINE, HIT)"};
}

bool ReplayStepDAO::derive(const Progress& progress, std::string* error) {
    const auto report = [&progress](int percent) {
        if (progress) progress(percent);
    };
    // The steps, their links and their rows are held in memory at once: a few dozen bytes a step.
    // A recording too long for the memory the process may take fails here, in words.
    try {
        Steps steps;
        if (!ReadSteps(database_, &steps, error)) return false;
        report(40);
        // The links are indexes into steps, not ids; idAt turns them into TIMELINE ids, or -1 for
        // none.
        const replay::StepLinks links = replay::LinkSteps(steps.levels);
        report(50);
        const auto idAt = [&steps](int index) {
            return ReplayBatchedInsert::Id(index < 0 ? -1
                                                     : steps.ids[static_cast<std::size_t>(index)]);
        };
        int failed = 0;
        std::string failure;
        // Each failed single statement is counted, but only the last failure's message is kept for
        // *error.
        ReplayBatchedInsert insert(database_, "INSERT INTO REPLAY_STEP VALUES", 10,
                                   [&failed, &failure](ReplayStatement& single) {
                                       if (single.run(&failure) != SQLITE_OK) ++failed;
                                   });
        std::unordered_map<std::uint64_t, int> hits;
        const std::size_t n = steps.ids.size();
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t key =
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(steps.sources[i])) << 32) |
                static_cast<std::uint32_t>(steps.lines[i]);
            using Cell = ReplayBatchedInsert;
            insert.add({Cell::Int(steps.ids[i]), Cell::Int(steps.levels[i]),
                        Cell::Int(steps.lines[i]), Cell::Id(steps.frames[i]),
                        Cell::Id(steps.sources[i]), Cell::Int(++hits[key]),
                        idAt(links.nextOver[i]), idAt(links.nextOut[i]), idAt(links.prevOver[i]),
                        idAt(links.prevOut[i])});
            // For example, i = 65536 of n = 262144 reports 50 + 40*65536/262144 = 60; i = 0
            // reports 50.
            if (i % 65536 == 0) report(50 + static_cast<int>(40 * i / n));
            if (i % 4096 == 0) replay::StopPoint();
        }
        // Writes the last, partly filled batch, so failures are only complete after this.
        insert.flush();
        if (failed > 0) {
            *error = failure;
            return false;
        }
        report(90);
        return true;
    } catch (const std::bad_alloc&) {
        // Any allocation failing inside the try, in reading, linking or inserting, ends as this
        // bound on the log.
        throw replay::BoundExceeded("orxreplay.log",
                                    "holds more steps than the memory the import may take (" +
                                        std::string(replay::kMaxMemorySetting) + ") can derive");
    }
}
