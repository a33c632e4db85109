// What makes a replay database one that this version's import wrote: REPLAY_STEP and the readers'
// indexes derived from the recorded rows, and a stamp in the SQLite header (its application id
// and user version) that says so. A replay opens only stamped databases, read-only; one without
// the stamp was imported by an earlier version, which left the derivation to the replay.
#pragma once

#include "adapter/replay/step_dao.h"

#include <QString>
#include <cstdint>
#include <string>

class ReplayDatabase;
struct ReplayDaos;

namespace replay {

// The page cache while the indexes are made (which sets the sort's runs too), and the sort's
// helper threads: an index's sort grows as n log n with its rows, and sorting runs side by side
// keeps the import's time in step with the log's length (4 million lines in 8 s, not 11).
inline constexpr char kIndexSortSql[] = "PRAGMA cache_size = -16384; PRAGMA threads = 4";

// "NXRP".
inline constexpr std::uint32_t kReplayApplicationId = 0x4E585250;
// The first stamped format; a later import that writes another layout counts on.
inline constexpr std::uint32_t kReplayFormatVersion = 1;

// What the first 100 bytes of a database file say.
struct DatabaseHeader {
    bool sqlite = false;   // "SQLite format 3"
    bool rollback = false; // a rollback journal, as the import writes it (not write-ahead log)
    std::uint32_t applicationId = 0;
    std::uint32_t version = 0;

    bool stamped() const { return applicationId == kReplayApplicationId; }
    // This version's import's.
    bool current() const {
        return sqlite && rollback && stamped() && version == kReplayFormatVersion;
    }
    // An earlier version's import's, as far as the header tells (no stamp at all).
    bool earlier() const { return sqlite && rollback && applicationId == 0 && version == 0; }
};

// A database file opened for reading and checked to be a regular file of the user's, following
// no link and waiting on no other kind of file (a pipe put in its place). A replay's SQLite then reads the
// very file through its descriptor (timetravel/checked_database.h), so that what was checked is
// what is read, whatever is put in its place meanwhile.
class DatabaseFile {
public:
    DatabaseFile() = default;
    ~DatabaseFile();
    DatabaseFile(const DatabaseFile&) = delete;
    DatabaseFile& operator=(const DatabaseFile&) = delete;

    // False, with why, when the file cannot be opened or read, is another user's, or is shorter
    // than a header.
    bool open(const QString& path, QString* why);
    // The same for the file name of the open folder.
    bool openAt(int folder, const std::string& name, QString* why);
    const DatabaseHeader& header() const { return header_; }
    // The open file's descriptor while this object lives (-1 when none is open).
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
    DatabaseHeader header_;
};

// The header of a regular file, read as DatabaseFile reads it.
bool ReadDatabaseHeader(const QString& path, DatabaseHeader* header, QString* why);
bool ReadDatabaseHeader(int folder, const std::string& name, DatabaseHeader* header,
                        QString* why);

// Derives, in the database's open transaction, what a replay reads from the recorded rows:
// REPLAY_STEP, every table's indexes, and the stamp. REPLAY_STEP holds no row yet. False, with
// SQLite's message in *error, when a statement fails.
bool DeriveReplayData(ReplayDatabase& database, ReplayDaos& daos,
                      const ReplayStepDAO::Progress& progress, std::string* error);

} // namespace replay
