#include "adapter/timetravel/database_check.h"

#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/replay_format.h"

#include <map>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace timetravel {

namespace {

// One entry of sqlite_master: the table it belongs to and its statement (none for the indexes
// SQLite makes for a key).
struct Entry {
    std::string table;
    std::string sql;
    bool hasSql = false;

    bool operator==(const Entry& other) const {
        return table == other.table && sql == other.sql && hasSql == other.hasSql;
    }
};
// Keyed by name and type: SQLite keeps triggers apart from tables and indexes, so a trigger may
// have the name of one of the import's indexes.
using Key = std::pair<std::string, std::string>;
using Schema = std::map<Key, Entry>;

// At most this many entries are read: the import makes a few dozen.
constexpr int kMaxEntries = 1000;

// False when the schema cannot be read (SQLite's message in *error) or names one entry twice, as
// a schema written by hand can (that entry in *twice).
bool ReadSchema(ReplayDatabase& database, Schema* schema, std::string* error, Key* twice) {
    bool unique = true;
    ReplayStatement query(&database, "SELECT type, name, tbl_name, sql FROM sqlite_master "
                                     "LIMIT " + std::to_string(kMaxEntries + 1));
    const bool read = query.query(
                          [&](const ReplayRow& row) {
                              const auto text = [&row](int column) {
                                  const char* value = row.text(column);
                                  return std::string(value != nullptr ? value : "");
                              };
                              Key key{text(1), text(0)};
                              if (!schema->emplace(key, Entry{text(2), text(3), !row.isNull(3)})
                                       .second &&
                                  unique) {
                                  unique = false;
                                  *twice = std::move(key);
                              }
                          },
                          error) == 0;
    return read && unique;
}

// What this version's import writes, made once in memory by the import's own statements.
const Schema& ImportSchema() {
    static const Schema* const schema = [] {
        auto* made = new Schema;
        ReplayDatabase database;
        database.open(QStringLiteral(":memory:"), ReplayDatabase::Access::ReadWrite);
        ReplayDaos daos(&database);
        daos.createTables();
        for (const BaseDAO* dao : daos.list)
            for (const std::string& sql : dao->getCreateIndexSql())
                database.exec(sql);
        std::string ignored;
        Key none;
        ReadSchema(database, made, &ignored, &none);
        return made;
    }();
    return *schema;
}

QString Name(const std::string& type, const std::string& name) {
    return QString::fromStdString(type) + QLatin1Char(' ') + QString::fromLocal8Bit(name.c_str());
}

} // namespace

bool CheckDatabaseHeader(const replay::DatabaseHeader& header, DatabaseKind* kind, QString* why) {
    if (!header.sqlite) {
        *why = QStringLiteral("it is not an SQLite database");
    } else if (!header.rollback) {
        *why = QStringLiteral("it keeps a write-ahead log, which the import never does");
    } else if (header.earlier()) {
        *kind = DatabaseKind::Earlier;
        return true;
    } else if (!header.stamped()) {
        *why = QStringLiteral("it is the database of another program (application id %1)")
                   .arg(header.applicationId);
    } else if (header.version != replay::kReplayFormatVersion) {
        *why = QStringLiteral("it is of format %1, and this version reads format %2")
                   .arg(header.version)
                   .arg(replay::kReplayFormatVersion);
    } else {
        *kind = DatabaseKind::Current; // header.current()
        return true;
    }
    return false;
}

bool CheckNothingBeside(int folder, const std::string& name, const QString& shown, QString* why) {
    static const struct {
        const char* suffix;
        const char* what;
    } kBeside[] = {
        {"-journal", "a rollback journal"},
        {"-wal", "a write-ahead log"},
        {"-shm", "a write-ahead log's shared memory"},
    };
    for (const auto& beside : kBeside) {
        struct stat st {};
        if (::fstatat(folder, (name + beside.suffix).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            *why = QStringLiteral("%1 %2 lies beside it, so a program is writing the database or "
                                  "stopped while writing it")
                       .arg(QLatin1String(beside.what), shown + QLatin1String(beside.suffix));
            return false;
        }
    }
    return true;
}

namespace {

QString Name(const Key& key) {
    return Name(key.second, key.first);
}

// What an earlier version's replay added to the file on its first open: the derivation drops it
// and makes it again.
bool EarlierSteps(const Key& key, const Entry& entry) {
    return entry.table == "REPLAY_STEP" &&
           (key == Key{"REPLAY_STEP", "table"} || key == Key{"REPLAY_STEP_LINE", "index"} ||
            key == Key{"REPLAY_STEP_HIT", "index"});
}

// Compares the database's schema with the import's, entry by entry: each one the import makes
// (only its tables but the steps' for an earlier version's, which lacks the rest) is there and
// the same, and every other is one the import makes too (or, for an earlier version's, what its
// replay added). The first difference in *why.
bool Compare(ReplayDatabase& database, bool earlier, QString* why) {
    Schema found;
    std::string error;
    Key twice;
    if (!ReadSchema(database, &found, &error, &twice)) {
        *why = error.empty() ? QStringLiteral("its schema names its %1 twice").arg(Name(twice))
                             : QString::fromLocal8Bit(error.c_str());
        return false;
    }
    const Schema& wanted = ImportSchema();
    for (const auto& [key, entry] : wanted) {
        const auto there = found.find(key);
        if (there == found.end()) {
            if (earlier && (key.second != "table" || key.first == "REPLAY_STEP")) continue;
            *why = QStringLiteral("it has no %1").arg(Name(key));
            return false;
        }
        if (!(there->second == entry) && !(earlier && EarlierSteps(key, there->second))) {
            *why = QStringLiteral("its %1 is not the one the import makes").arg(Name(key));
            return false;
        }
    }
    for (const auto& [key, entry] : found) {
        if (wanted.count(key) == 0 && !(earlier && EarlierSteps(key, entry))) {
            *why = QStringLiteral("it holds a %1 that the import never makes").arg(Name(key));
            return false;
        }
    }
    return true;
}

} // namespace

bool CheckRecordedTables(ReplayDatabase& database, QString* why) {
    return Compare(database, true, why);
}

bool CheckReplaySchema(ReplayDatabase& database, QString* why) {
    return Compare(database, false, why);
}

} // namespace timetravel
