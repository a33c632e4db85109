#include "adapter/replay/earlier_import.h"

#include "adapter/replay/import_bounds.h"
#include "adapter/replay/import_folders.h"
#include "adapter/replay/map_binding.h"
#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/replay_format.h"
#include "adapter/replay/temporary_folder.h"
#include "adapter/replay/watched_files.h"

#include <QFile>

#include <climits>
#include <regex>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace replay {

namespace {

// What an earlier version's replay added on its first open, made again from the rows.
const char kEarlierSteps[] = "DROP INDEX IF EXISTS REPLAY_STEP_LINE; "
                             "DROP INDEX IF EXISTS REPLAY_STEP_HIT; "
                             "DROP TABLE IF EXISTS REPLAY_STEP";

// How long a derivation waits for another process's to end before it gives up.
constexpr int kBusyMilliseconds = 10000;

// The path the kernel gives the open folder now (empty when /proc cannot tell).
std::string PathOf(int folder) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
    return n > 0 && n < static_cast<ssize_t>(sizeof path) ? std::string(path, n) : std::string();
}

// Whether the walk of temporary_folder.h reaches the open folder: at *path, or (no path) where
// this process's TMPDIR names.
bool Walked(const std::string* path, const MapIdentity& folder) {
    TemporaryFolder walked;
    MapIdentity reached;
    const bool opened =
        path == nullptr ? walked.OpenNamed() : !path->empty() && walked.Open(*path);
    return opened && IdentityOf(walked.fd(), &reached) &&
           reached.Compare(folder) == MapIdentity::Match::Same;
}

// Whether the open folder is one the import makes for a database ("orxrply<digits>", as earlier
// versions named it, or "orxrply<digits>-<10 letters>"), this user's own and closed to everyone
// else, right in a temporary folder: the folder that holds it now, reached from it, is this
// process's TMPDIR or the one its import recorded making it in, and the walk of
// temporary_folder.h reaches it.
bool IsDatabaseFolder(int folder, const std::string& name) {
    static const std::regex shape("orxrply[0-9]+(-[A-Za-z0-9]{10})?");
    struct stat st {};
    if (!std::regex_match(name, shape) || ::fstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return false;
    const int holder = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    MapIdentity there;
    const bool recorded = holder >= 0 && MadeIn(folder, holder);
    const std::string path = recorded ? PathOf(holder) : std::string();
    const bool in = holder >= 0 && IdentityOf(holder, &there) &&
                    Walked(recorded ? &path : nullptr, there);
    if (holder >= 0) ::close(holder);
    return in;
}

bool Stamped(ReplayDatabase& database) {
    long long id = 0;
    ReplayStatement query(&database, "PRAGMA application_id");
    query.query([&id](const ReplayRow& row) { id = row.integer(0); });
    return id == kReplayApplicationId;
}

} // namespace

bool DeriveEarlierImport(int folder, const std::string& shown, const std::string& name,
                         const ReplayStepDAO::Progress& progress, QString* why) {
    if (!IsDatabaseFolder(folder, LastPartOf(shown))) {
        *why = QStringLiteral("it is not in a folder the import made for it");
        return false;
    }
    ReplayDatabase database;
    if (!database.open(QFile::decodeName(QByteArray::fromStdString(
                           ThroughFolder(folder, shown, name))),
                       ReplayDatabase::Access::ReadWrite)) {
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
