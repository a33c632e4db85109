#include "adapter/replay/replay_format.h"

#include "platform/file_kind.h"

#include "adapter/replay/replay_daos.h"
#include "adapter/replay/replay_database.h"

#include <QFile>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace replay {

namespace {

std::uint32_t BigEndian(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

} // namespace

DatabaseFile::~DatabaseFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool DatabaseFile::open(const QString& path, QString* why) {
    return openAt(AT_FDCWD, QFile::encodeName(path).toStdString(), why);
}

bool DatabaseFile::openAt(int folder, const std::string& name, QString* why) {
    header_ = DatabaseHeader{};
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // What is not a regular file is not opened at all: opening a device may act on it.
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(named.st_mode)) {
        *why = S_ISLNK(named.st_mode)
                   ? QStringLiteral("it is a symbolic link")
                   : QStringLiteral("it is %1, not a regular file")
                         .arg(QString::fromLatin1(platform::FileKindText(named.st_mode)));
        return false;
    }
    // A link is not followed, and a pipe or device put in the file's place meanwhile answers at
    // once instead of waiting for a writer.
    fd_ = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        *why = errno == ELOOP ? QStringLiteral("it is a symbolic link")
                              : QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info {};
    unsigned char bytes[100];
    ssize_t got = -1;
    if (::fstat(fd_, &info) != 0) {
        *why = QString::fromLocal8Bit(std::strerror(errno));
    } else if (!S_ISREG(info.st_mode)) {
        *why = QStringLiteral("it is %1, not a regular file")
                   .arg(QString::fromLatin1(platform::FileKindText(info.st_mode)));
    } else if (info.st_uid != ::geteuid()) {
        // Another user's file, put in a folder of the user's, is their recording, not the user's.
        *why = QStringLiteral("it belongs to user %1, not to you").arg(info.st_uid);
    } else {
        got = ::pread(fd_, bytes, sizeof bytes, 0);
        if (got < 0) *why = QString::fromLocal8Bit(std::strerror(errno));
    }
    if (got >= 0 && got < static_cast<ssize_t>(sizeof bytes)) {
        *why = got == 0 ? QStringLiteral("it is empty")
                        : QStringLiteral("it is too short to be an SQLite database");
        got = -1;
    }
    if (got < 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    header_.sqlite = std::memcmp(bytes, "SQLite format 3", 16) == 0;
    // The file format's write and read versions: 1 for a rollback journal, 2 for a write-ahead
    // log (whose reader would make files beside the database).
    header_.rollback = bytes[18] == 1 && bytes[19] == 1;
    header_.version = BigEndian(bytes + 60);
    header_.applicationId = BigEndian(bytes + 68);
    return true;
}

bool ReadDatabaseHeader(const QString& path, DatabaseHeader* header, QString* why) {
    DatabaseFile file;
    const bool read = file.open(path, why);
    *header = file.header();
    return read;
}

bool ReadDatabaseHeader(int folder, const std::string& name, DatabaseHeader* header,
                        QString* why) {
    DatabaseFile file;
    const bool read = file.openAt(folder, name, why);
    *header = file.header();
    return read;
}

bool DeriveReplayData(ReplayDatabase& database, ReplayDaos& daos,
                      const ReplayStepDAO::Progress& progress, std::string* error) {
    if (!daos.step->derive(progress, error)) return false;
    // Each index is sorted in runs as large as the page cache; runs that fit the processor's
    // caches sort faster, and with every row written a smaller cache costs nothing. The sort's
    // helper threads keep an index's n log n in step with the log's length.
    if (database.execNoCallback(kIndexSortSql, error) != SQLITE_OK) return false;
    std::size_t made = 0, indexes = 0;
    for (const BaseDAO* dao : daos.list)
        indexes += dao->getCreateIndexSql().size();
    for (const BaseDAO* dao : daos.list) {
        for (const std::string& sql : dao->getCreateIndexSql()) {
            if (database.execNoCallback(sql, error) != SQLITE_OK) return false;
            if (progress) progress(90 + static_cast<int>(10 * ++made / indexes));
        }
    }
    const std::string stamp = "PRAGMA application_id = " + std::to_string(kReplayApplicationId) +
                              "; PRAGMA user_version = " + std::to_string(kReplayFormatVersion);
    return database.execNoCallback(stamp, error) == SQLITE_OK;
}

} // namespace replay
