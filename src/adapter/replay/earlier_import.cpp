#include "adapter/replay/earlier_import.h"

#include "adapter/replay/import_bounds.h"
#include "adapter/replay/import_folders.h"
#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/replay_format.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace replay {

namespace {

// What an earlier version's replay added on its first open, made again from the rows.
const char kEarlierSteps[] = "DROP INDEX IF EXISTS REPLAY_STEP_LINE; "
                             "DROP INDEX IF EXISTS REPLAY_STEP_HIT; "
                             "DROP TABLE IF EXISTS REPLAY_STEP";

// How long a derivation waits for another process's to end before it gives up.
constexpr int kBusyMilliseconds = 10000;

bool Stamped(ReplayDatabase& database) {
    long long id = 0;
    ReplayStatement query(&database, "PRAGMA application_id");
    query.query([&id](const ReplayRow& row) { id = row.integer(0); });
    return id == kReplayApplicationId;
}

} // namespace

bool DeriveEarlierImport(const QString& path, const ReplayStepDAO::Progress& progress,
                         QString* why) {
    if (!IsDatabaseFolder(QFileInfo(path).absolutePath())) {
        *why = QStringLiteral("it is not in a folder the import made for it");
        return false;
    }
    ReplayDatabase database;
    if (!database.open(path, ReplayDatabase::Access::ReadWrite)) {
        *why = QString::fromStdString(database.lastError());
        return false;
    }
    sqlite3_busy_timeout(database.handle(), kBusyMilliseconds);
    std::string error;
    if (database.execNoCallback("BEGIN IMMEDIATE", &error) != SQLITE_OK) {
        *why = QString::fromStdString(error);
        return false;
    }
    bool done = true;
    // Another replay of the same database may have derived it while this one waited.
    if (!Stamped(database)) {
        done = database.execNoCallback(kEarlierSteps, &error) == SQLITE_OK;
        if (done) {
            ReplayDaos daos(&database);
            daos.createTables();
            try {
                done = database.failures() == 0 &&
                       DeriveReplayData(database, daos, progress, &error);
            } catch (const BoundExceeded& e) {
                done = false;
                error = e.what();
            }
            if (done && database.failures() > 0) done = false;
        }
    }
    if (done && database.execNoCallback("COMMIT", &error) == SQLITE_OK) return true;
    *why = QString::fromStdString(error.empty() ? std::string("a statement failed") : error);
    std::string ignored;
    database.execNoCallback("ROLLBACK", &ignored);
    return false;
}

} // namespace replay
