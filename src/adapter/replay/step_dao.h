// REPLAY_STEP: what a replay session reads to move and to show a step, derived from the rows of
// the timeline once they are all written, so that every move and view is a few index seeks.
//
// One row per TIMELINE row whose stack row exists (a step whose stack insert failed cannot be
// shown and is left out), in the recording's order:
//   ID           the TIMELINE id (the row's key);
//   STACKLEVEL   the level of the step's top frame (its STACK_MOMENT row; 0 for the bottom);
//   SOURCELINE   that row's line;
//   STACKFRAMEID the top frame (STACK_FRAME);
//   SOURCEID     the top frame's source;
//   HIT          1 for the first step at that source and line, 2 for the next, ...;
//   NEXT_OVER, NEXT_OUT, PREV_OVER, PREV_OUT   the links of step_links.h, as TIMELINE ids
//                (NULL for none).
// So a link forwards names a later step, one backwards an earlier one; NEXT_OVER and PREV_OVER a
// step at the same or a lower level, NEXT_OUT and PREV_OUT one at a lower level. A session that
// meets any other link is reading a database the import did not write.
#pragma once

#include "adapter/replay/base_dao.h"

#include <QString>
#include <functional>

class ReplayStepDAO : public BaseDAO {
public:
    using BaseDAO::BaseDAO;
    std::string getTableName() const override { return "REPLAY_STEP"; }
    // Its rows take their ids from TIMELINE: the counter is never drawn.
    std::string getSeqName() const override { return "REPLAYSTEP_SEQ_COUNT"; }
    std::string getCreateTableSql() const override;
    // The arrivals at a source line in order, and by their hit number.
    std::vector<std::string> getCreateIndexSql() const override;

    // How far the derivation is, 0 to 100.
    using Progress = std::function<void(int percent)>;

    // Writes a row for every step of the timeline (the table holds none yet). False, with
    // SQLite's message in *error, when a row cannot be read or written. The steps are held in
    // memory meanwhile, a few dozen bytes each: past what the process may take it throws
    // replay::BoundExceeded, and an import stops as at any bound.
    bool derive(const Progress& progress, std::string* error);
};
