/*
 * Keeps one in-memory database for the whole process and brackets each input's writes between
 * three statements prepared here: a savepoint opened, rolled back to, then released.
 */
#include "replay_store.h"

namespace fuzzsupport {

ReplayStore::ReplayStore(bool withIndexes) {
    database_.open(":memory:");
    ReplayDaos daos(&database_);
    daos.createTables();
    if (withIndexes) {
        for (const BaseDAO* dao : daos.list)
            for (const std::string& sql : dao->getCreateIndexSql())
                database_.exec(sql);
    }
    open_ = std::make_unique<ReplayStatement>(&database_, "SAVEPOINT input");
    undo_ = std::make_unique<ReplayStatement>(&database_, "ROLLBACK TO input");
    close_ = std::make_unique<ReplayStatement>(&database_, "RELEASE input");
}

void ReplayStore::input(const std::function<void(ReplayDaos&, ReplayDebugInfo&)>& record,
                        const std::function<void()>& use) {
    open_->run();
    {
        ReplayDaos daos(&database_);
        ReplayDebugInfo info;
        info.execution.id = 1;
        daos.target->getOrInsert(info);
        daos.thread->getOrInsert(info);
        record(daos, info);
        daos.variableMoment->writeOpenMoments();
        daos.saveSequences();
    }
    // use defaults to empty; without it the input only imports, and the rollback below still runs.
    if (use) use();
    // Undoes every row the input wrote, the counters' among them.
    undo_->run();
    // Releasing after the rollback ends the savepoint, so the next input opens a new one over the
    // same state.
    close_->run();
}

} // namespace fuzzsupport
