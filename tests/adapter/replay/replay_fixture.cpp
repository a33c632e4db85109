#include "replay_fixture.h"

#include <QTextCodec>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>

namespace replaytest {

namespace {

// The import's texts are code-page 1252, and its timestamps the local time of a fixed day: the
// tests pin both, as the program pins the first at start.
class ReplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        QTextCodec::setCodecForLocale(QTextCodec::codecForName("Windows-1252"));
    }
};

const auto* const g_environment =
    ::testing::AddGlobalTestEnvironment(new ReplayEnvironment);

} // namespace

Rows Query(ReplayDatabase& database, const std::string& sql) {
    Rows rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(database.handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(database.handle());
        return rows;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        Row row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = sqlite3_column_text(statement, i);
            row.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
}

std::string Scalar(ReplayDatabase& database, const std::string& sql) {
    const Rows rows = Query(database, sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

ImportFixture::ImportFixture(int executionId) {
    database.open(":memory:");
    daos.createTables();
    info.execution.id = executionId;
    daos.target->getOrInsert(info);
    daos.thread->getOrInsert(info);
}

void ImportFixture::Import(std::string_view text) {
    ForEachLogLine(text, [this](std::string_view line) { log.importLine(line); });
    // The table as a finished import leaves it: the open moments kept in memory written too, and
    // the rows that wait in batches, which these queries read past the database's wrapper.
    daos.variableMoment->writeOpenMoments();
    database.flushPending();
}

} // namespace replaytest
