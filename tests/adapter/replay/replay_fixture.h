// What the replay tests share: a fresh in-memory replay database with every table, the import
// state of one log, and the rows of a query as texts ("NULL" for NULL) to compare with the rows
// a test works out by hand.
#pragma once

#include "adapter/replay/log_import.h"
#include "adapter/replay/log_reader.h"
#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"

#include <string>
#include <string_view>
#include <vector>

namespace replaytest {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// The rows of a query on the database, each column as text.
Rows Query(ReplayDatabase& database, const std::string& sql);
// The first column of the first row, or "" when there is none.
std::string Scalar(ReplayDatabase& database, const std::string& sql);

// An opened in-memory database with every table, and the state of one import into it (its
// target and thread already drawn, as the import does before the first line).
struct ImportFixture {
    ReplayDatabase database;
    ReplayDaos daos{&database};
    ReplayDebugInfo info;
    ReplayLogImport log{daos, info};

    explicit ImportFixture(int executionId = 7);
    // Each line of the text through the import, as the log would bring it.
    void Import(std::string_view text);
    Rows Query(const std::string& sql) { return replaytest::Query(database, sql); }
    std::string Scalar(const std::string& sql) { return replaytest::Scalar(database, sql); }
};

} // namespace replaytest
