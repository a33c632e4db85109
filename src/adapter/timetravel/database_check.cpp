#include "adapter/timetravel/database_check.h"

#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"
#include "adapter/replay/replay_format.h"

#include <map>
#include <string>

namespace timetravel {

namespace {

// One entry of sqlite_master: its type, the table it belongs to and its statement (none for the
// indexes SQLite makes for a key).
struct Entry {
    std::string type;
    std::string table;
    std::string sql;
    bool hasSql = false;

    bool operator==(const Entry& other) const {
        return type == other.type && table == other.table && sql == other.sql &&
               hasSql == other.hasSql;
    }
};
using Schema = std::map<std::string, Entry>;

// At most this many entries are read: the import makes a few dozen.
constexpr int kMaxEntries = 1000;

bool ReadSchema(ReplayDatabase& database, Schema* schema, std::string* error) {
    ReplayStatement query(&database, "SELECT type, name, tbl_name, sql FROM sqlite_master "
                                     "LIMIT " + std::to_string(kMaxEntries + 1));
    return query.query(
               [schema](const ReplayRow& row) {
                   const auto text = [&row](int column) {
                       const char* value = row.text(column);
                       return std::string(value != nullptr ? value : "");
                   };
                   (*schema)[text(1)] = {text(0), text(2), text(3), !row.isNull(3)};
               },
               error) == 0;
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
        ReadSchema(database, made, &ignored);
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

namespace {

// The entries of the import's schema that the database lacks or has otherwise: the first one
// in *why.
bool Compare(ReplayDatabase& database, bool tablesOnly, Schema* found, QString* why) {
    std::string error;
    if (!ReadSchema(database, found, &error)) {
        *why = QString::fromLocal8Bit(error.c_str());
        return false;
    }
    for (const auto& [name, entry] : ImportSchema()) {
        if (tablesOnly && (entry.type != "table" || name == "REPLAY_STEP")) continue;
        const auto there = found->find(name);
        if (there == found->end()) {
            *why = QStringLiteral("it has no %1").arg(Name(entry.type, name));
            return false;
        }
        if (!(there->second == entry)) {
            *why = QStringLiteral("its %1 is not the one the import makes").arg(Name(entry.type, name));
            return false;
        }
    }
    return true;
}

} // namespace

bool CheckRecordedTables(ReplayDatabase& database, QString* why) {
    Schema found;
    return Compare(database, true, &found, why);
}

bool CheckReplaySchema(ReplayDatabase& database, QString* why) {
    Schema found;
    if (!Compare(database, false, &found, why)) return false;
    const Schema& wanted = ImportSchema();
    if (found.size() > wanted.size()) {
        for (const auto& [name, entry] : found) {
            if (wanted.count(name) == 0) {
                *why = QStringLiteral("it holds a %1 that the import never makes")
                           .arg(Name(entry.type, name));
                return false;
            }
        }
    }
    return true;
}

} // namespace timetravel
