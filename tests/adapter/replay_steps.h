// A replay database made in a test from the log lines of a recorded run, for the replay emulator's
// tests and the controller's replay launch.
#pragma once

#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/replay_format.h"

#include <QString>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace adaptertest {

// A replay database holding the given log lines (push markers and timestamped steps) of target
// 500, finished as an import finishes one (what a replay reads, and the stamp).
inline void MakeDatabase(const std::string& path, const std::vector<std::string>& steps) {
    ReplayDatabase database;
    ASSERT_TRUE(database.open(QString::fromStdString(path)));
    {
        ReplayDaos daos(&database);
        daos.createTables();
        ReplayDebugInfo info;
        info.execution.id = 7;
        daos.target->getOrInsert(info);
        daos.thread->getOrInsert(info);
        for (const std::string& step : steps) {
            if (step.rfind("<Push>", 0) == 0) {
                daos.timeLine->setPush(step);
            } else {
                daos.timeLine->processLine(step, info);
            }
        }
        daos.saveSequences();
        std::string error;
        EXPECT_TRUE(replay::DeriveReplayData(database, daos, nullptr, &error)) << error;
    }
    database.close();
}

} // namespace adaptertest
