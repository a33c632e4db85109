#include "adapter/replay/replay_map.h"

#include "adapter/replay/path_text.h"
#include "platform/durable_file.h"
#include "platform/file_kind.h"
#include "platform/owner_mark.h"
#include "platform/read_at.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace replay {

namespace {

// Another import holds the map's lock for a read and a rewrite of a small file.
constexpr int kMapLockMilliseconds = 10000;

const char kRepair[] = ": repair it or move it away, then import again";

MapRead Unreadable(std::string why) {
    MapRead read;
    read.readable = false;
    read.why = std::move(why);
    return read;
}

// The map decides which folders the import writes in and which database a launch opens: one
// that another user can change (theirs, or in their folder) is not the user's map. Empty when
// the folder is the user's own, itself and what a link of it leads to.
std::string ForeignFolder(const QString& mapPath) {
    const QByteArray folder = QFile::encodeName(QFileInfo(mapPath).absolutePath());
    struct stat named {};
    struct stat st {};
    if (::lstat(folder.constData(), &named) != 0 || ::stat(folder.constData(), &st) != 0)
        return {}; // the map's own open says what is wrong
    const uid_t owner = named.st_uid != ::geteuid() ? named.st_uid : st.st_uid;
    if (owner == ::geteuid()) return {};
    return "it is in the folder " + std::string(folder.constData()) + ", which belongs to user " +
           std::to_string(owner) +
           ", not to you: the import neither reads nor writes a map that another user can "
           "change; move that folder away, then import again";
}

} // namespace

MapRead ReadMap(const QString& mapPath) {
    if (std::string foreign = ForeignFolder(mapPath); !foreign.empty())
        return Unreadable(std::move(foreign));
    // Not through a link: the map is rewritten in its place, and what a link leads to is not
    // the import's to read or replace.
    const int fd = ::open(QFile::encodeName(mapPath).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return {};
        if (error == ELOOP)
            return Unreadable("it is a symbolic link, which the import neither reads nor "
                              "writes through: put the file it leads to in its place, then "
                              "import again");
        return Unreadable(std::string("it cannot be opened (") + std::strerror(error) +
                          "): give read and write access to it, then import again");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return Unreadable(std::string("it cannot be read (") + std::strerror(error) + ")");
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Unreadable(std::string("it is ") + platform::FileKindText(st.st_mode) +
                          ", not a regular file: move it away, then import again");
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return Unreadable("it belongs to user " + std::to_string(st.st_uid) +
                          ", not to you: the import neither reads nor replaces another user's "
                          "map; move it away, then import again");
    }
    if (st.st_size > kMaxMapBytes) {
        ::close(fd);
        return Unreadable("it holds " + std::to_string(st.st_size) + " bytes, more than a map of " +
                          std::to_string(kMaxMapBytes) + " bytes that the import reads" + kRepair);
    }
    QByteArray bytes(static_cast<int>(st.st_size), '\0');
    const long long got = platform::ReadAt(fd, bytes.data(), bytes.size(), 0);
    const int error = errno;
    ::close(fd);
    if (got < 0)
        return Unreadable(std::string("it cannot be read (") + std::strerror(error) + ")");
    bytes.truncate(static_cast<int>(got));
    // Nothing written yet (as an earlier version left a map it could not write): no member.
    if (bytes.isEmpty()) return {};
    QJsonParseError error2{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error2);
    if (error2.error != QJsonParseError::NoError)
        return Unreadable("it is not JSON (at byte " + std::to_string(error2.offset) + ": " +
                          error2.errorString().toStdString() + ")" + kRepair);
    if (!document.isObject())
        return Unreadable(std::string("it is JSON but not an object of archives and their "
                                      "database folders (it is ") +
                          (document.isArray() ? "an array" : "a single value") + ")" + kRepair);
    MapRead read;
    read.members = document.object();
    return read;
}

bool MapNames(const QJsonObject& map, const QString& folderText) {
    for (auto member = map.begin(); member != map.end(); ++member) {
        if (member.value().toString() == folderText) return true;
    }
    return false;
}

MapWrite NameInMap(const QString& mapFolder, const MapChange& change, std::string* why) {
    const std::string folder = QFile::encodeName(mapFolder).toStdString();
    platform::FolderLock lock;
    if (!lock.Take(folder, kMapLockMilliseconds, change.stop, change.waiting)) {
        if (errno == ECANCELED) return MapWrite::Cancelled;
        *why = errno == EWOULDBLOCK
                   ? "another import kept it locked for " +
                         std::to_string(kMapLockMilliseconds / 1000) +
                         " s: end that import (or wait for it), then import again"
                   : std::string("it cannot be locked: ") + std::strerror(errno);
        return MapWrite::Failed;
    }
    const QString path = mapFolder + QStringLiteral("/") + QString::fromLatin1(kMapFile);
    MapRead read = ReadMap(path);
    // Rewritten, a map that could not be read would lose the other archives' members.
    if (!read.readable) {
        *why = read.why;
        return MapWrite::Failed;
    }
    if (change.beforeReplace &&
        !change.beforeReplace(read.members.value(change.key).toString(), why))
        return MapWrite::Failed;
    read.members.insert(change.key, change.folderText);
    const QByteArray json = QJsonDocument(read.members).toJson(QJsonDocument::Indented);
    switch (platform::ReplaceFile(folder, kMapFile, json.toStdString(), why)) {
    case platform::Replaced::Yes:
        return MapWrite::Written;
    case platform::Replaced::Unsynced:
        return MapWrite::Unsynced;
    default:
        return MapWrite::Failed;
    }
}

QString ImportedDatabase(const QString& archivePath, std::string* why) {
    const QString mapPath = QDir::current().absoluteFilePath(
        QString::fromLatin1(kMapFolder) + QStringLiteral("/") + QString::fromLatin1(kMapFile));
    const MapRead read = ReadMap(mapPath);
    if (!read.readable && why != nullptr)
        *why = "The map " + QFile::encodeName(mapPath).toStdString() + " cannot be read: " +
               read.why;
    const QJsonObject& map = read.members;
    // The import keys a member by the archive's path as its command line gave it, relative or
    // not: the key itself first, then any key that names the same file.
    QString folder = map.value(PathText(QDir::cleanPath(archivePath))).toString();
    if (folder.isEmpty()) {
        const QString wanted = QFileInfo(archivePath).absoluteFilePath();
        for (auto member = map.begin(); member != map.end(); ++member) {
            if (QFileInfo(QtPath(member.key())).absoluteFilePath() == wanted) {
                folder = member.value().toString();
                break;
            }
        }
    }
    if (folder.isEmpty()) return {};
    const QString database = QtPath(folder) + QStringLiteral("/tmp.rpl");
    struct stat st {};
    return ::lstat(QFile::encodeName(database).constData(), &st) == 0 ? database : QString();
}

} // namespace replay
