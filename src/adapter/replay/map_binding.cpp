#include "adapter/replay/map_binding.h"

#include "platform/durable_file.h"
#include "platform/folder_removal.h"
#include "platform/read_at.h"
#include "platform/safe_folder.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace replay {

namespace {

// A binding is a line or three; anything longer is none.
constexpr std::size_t kMaxBindingBytes = 64 * 1024;

QString Number(std::uint64_t value) { return QString::number(static_cast<qulonglong>(value)); }

std::uint64_t NumberOf(const QJsonValue& value) {
    bool ok = false;
    const qulonglong number = value.toString().toULongLong(&ok);
    return ok ? number : 0;
}

} // namespace

bool MapIdentity::Matches(const MapIdentity& other) const {
    return inode == other.inode &&
           (device == other.device || (fileSystem != 0 && fileSystem == other.fileSystem));
}

bool IdentityOf(int folder, MapIdentity* identity) {
    struct stat st {};
    struct statfs fs {};
    if (::fstat(folder, &st) != 0 || ::fstatfs(folder, &fs) != 0) return false;
    std::uint64_t id = 0;
    static_assert(sizeof fs.f_fsid == sizeof id, "the file system's id is 64 bits");
    std::memcpy(&id, &fs.f_fsid, sizeof id);
    identity->device = st.st_dev;
    identity->fileSystem = id;
    identity->inode = st.st_ino;
    return true;
}

bool KeepBinding(int databaseFolder, const std::string& folder, const MapIdentity& map,
                 const QString& key, std::string* why) {
    const QJsonObject binding{
        {"mapFolder",
         QJsonObject{{"device", Number(map.device)},
                     {"fileSystem", Number(map.fileSystem)},
                     {"inode", Number(map.inode)}}},
        {"member", key},
    };
    // Whole and on the disk before the map names the folder.
    return platform::ReplaceFileIn(databaseFolder, folder, kBindingFile,
                                   QJsonDocument(binding).toJson().toStdString(),
                                   why) == platform::Replaced::Yes;
}

bool ReadBinding(int databaseFolder, MapIdentity* map, QString* key) {
    // A pipe put in its place answers at once instead of waiting for a writer.
    const int fd = ::openat(databaseFolder, kBindingFile,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        st.st_size >= 0 && static_cast<std::size_t>(st.st_size) <= kMaxBindingBytes) {
        bytes.resize(static_cast<int>(st.st_size));
        const long long got = platform::ReadAt(fd, bytes.data(), bytes.size(), 0);
        bytes.resize(got > 0 ? static_cast<int>(got) : 0);
    }
    ::close(fd);
    const QJsonObject binding = QJsonDocument::fromJson(bytes).object();
    const QJsonObject folder = binding.value("mapFolder").toObject();
    if (!binding.value("member").isString() || folder.isEmpty()) return false;
    map->device = NumberOf(folder.value("device"));
    map->fileSystem = NumberOf(folder.value("fileSystem"));
    map->inode = NumberOf(folder.value("inode"));
    *key = binding.value("member").toString();
    return map->inode != 0;
}

std::string MemberRefusal(const QString& folder, const MapIdentity& map, const QString& key) {
    const QFileInfo info(folder);
    const int parent = ::open(QFile::encodeName(info.absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    const std::string name = QFile::encodeName(info.fileName()).toStdString();
    const int held = parent >= 0 ? platform::OpenFolderAt(parent, name) : -1;
    const int error = errno;
    if (parent >= 0) ::close(parent);
    if (held < 0) {
        if (error == ELOOP || error == ENOTDIR) return "it is a symbolic link or no folder";
        return std::string("it cannot be opened (") + std::strerror(error) + ")";
    }
    struct stat st {};
    std::string refusal;
    MapIdentity kept;
    QString keptKey;
    if (::fstat(held, &st) != 0)
        refusal = std::string("it cannot be examined (") + std::strerror(errno) + ")";
    else if (st.st_uid != ::geteuid())
        refusal = "it belongs to user " + std::to_string(st.st_uid) + ", not to you";
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        refusal = "other users can write to it (mode " + platform::ModeText(st.st_mode) + ")";
    else if (!ReadBinding(held, &kept, &keptKey))
        refusal = std::string("it does not say which map it was made for (") + kBindingFile +
                  "): an earlier version imported it, or another program made it";
    else if (!kept.Matches(map))
        refusal = "it was made for the map of another folder: this working folder was copied, or "
                  "its map came with a clone of another's";
    else if (keptKey != key)
        refusal = "it was made for another archive of this map";
    ::close(held);
    return refusal;
}

} // namespace replay
