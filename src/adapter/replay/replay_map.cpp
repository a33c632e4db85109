#include "adapter/replay/replay_map.h"

#include "adapter/replay/path_text.h"
#include "platform/owner_mark.h"
#include "platform/read_at.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace replay {

namespace {

// Another import holds the map's lock for a read and a rewrite of a small file.
constexpr int kMapLockMilliseconds = 10000;

} // namespace

QJsonObject ReadMap(const QString& mapPath, bool* unreadable, std::string* why) {
    // Read under the map folder's lock: a pipe in the map's place must not hold it.
    const int fd = platform::OpenRegularFile(QFile::encodeName(mapPath).constData());
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        if (fd < 0 && error == ENOENT) return {};
        if (unreadable != nullptr) *unreadable = true;
        if (why != nullptr)
            *why = error == EINVAL ? "it is not a regular file" : std::strerror(error);
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool MapNames(const QJsonObject& map, const QString& folderText) {
    for (auto member = map.begin(); member != map.end(); ++member) {
        if (member.value().toString() == folderText) return true;
    }
    return false;
}

bool NameInMap(const QString& mapFolder, const QString& key, const QString& folderText,
               QString* previous, std::string* why) {
    previous->clear();
    if (!QDir().mkpath(mapFolder)) {
        *why = "its folder cannot be made";
        return false;
    }
    platform::FolderLock lock;
    if (!lock.Take(QFile::encodeName(mapFolder).toStdString(), kMapLockMilliseconds)) {
        *why = errno == EWOULDBLOCK ? "another import kept it locked"
                                    : std::string("it cannot be locked: ") + std::strerror(errno);
        return false;
    }
    const QString path = mapFolder + QStringLiteral("/") + QString::fromLatin1(kMapFile);
    bool unreadable = false;
    std::string cause;
    QJsonObject map = ReadMap(path, &unreadable, &cause);
    // Rewritten, a map that could not be read would lose the other archives' members.
    if (unreadable) {
        *why = "it cannot be read (" + cause + "): move it away or remove it";
        return false;
    }
    *previous = map.value(key).toString();
    map.insert(key, folderText);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = file.errorString().toStdString();
        return false;
    }
    file.write(QJsonDocument(map).toJson(QJsonDocument::Indented));
    if (!file.commit()) {
        *why = file.errorString().toStdString();
        return false;
    }
    return true;
}

QString ImportedDatabase(const QString& archivePath) {
    const QJsonObject map = ReadMap(QDir::current().absoluteFilePath(
        QString::fromLatin1(kMapFolder) + QStringLiteral("/") + QString::fromLatin1(kMapFile)));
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
    return QFileInfo(database).isFile() ? database : QString();
}

} // namespace replay
