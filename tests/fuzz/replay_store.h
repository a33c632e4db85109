// The in-memory replay database of the replay fuzz targets. Opening one and creating its tables
// cost far more than an input's import, so they are made once; each input's rows are written
// inside a savepoint that is rolled back afterwards, which leaves the database as the tables'
// creation left it, with data-access objects of the input's own, so that nothing an input leaves
// in them reaches the next.
#pragma once

#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/replay_debug_info.h"

#include <functional>
#include <memory>

namespace fuzzsupport {

class ReplayStore {
public:
    // withIndexes: the readers' indexes made with the tables, as an import leaves them.
    explicit ReplayStore(bool withIndexes);

    ReplayDatabase& database() { return database_; }

    // One input: record gets the input's data-access objects and an execution with its target
    // and thread, and writes its rows; the open moments and counters are written after it; then
    // use runs on the database, and every row is undone.
    void input(const std::function<void(ReplayDaos& daos, ReplayDebugInfo& info)>& record,
               const std::function<void()>& use = nullptr);

private:
    ReplayDatabase database_;
    std::unique_ptr<ReplayStatement> open_, undo_, close_;
};

} // namespace fuzzsupport
