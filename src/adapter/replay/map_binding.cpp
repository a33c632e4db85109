#include "adapter/replay/map_binding.h"

#include "adapter/replay/import_folders.h"
#include "adapter/replay/import_journal.h"
#include "adapter/replay/temporary_folder.h"
#include "platform/durable_file.h"
#include "platform/held_folder.h"
#include "platform/read_at.h"
#include "platform/safe_folder.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>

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

MapIdentity::Match MapIdentity::Compare(const MapIdentity& other) const {
    if (inode != other.inode) return Match::None;
    const bool bothKept = fileSystem != 0 && other.fileSystem != 0;
    const bool sameSystem = fileSystem == other.fileSystem;
    // A device number is handed to the next file system mounted there, whose inodes start
    // afresh: the id tells them apart wherever both sides kept one (an earlier version's record
    // keeps none).
    if (device == other.device) return !bothKept || sameSystem ? Match::Same : Match::None;
    return bothKept && sameSystem ? Match::Alike : Match::None;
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
                 const QString& key, const MapIdentity& temporary, std::string* why) {
    const auto identity = [](const MapIdentity& of) {
        return QJsonObject{{"device", Number(of.device)},
                           {"fileSystem", Number(of.fileSystem)},
                           {"inode", Number(of.inode)}};
    };
    const QJsonObject binding{
        {"mapFolder", identity(map)},
        {"member", key},
        {"temporaryFolder", identity(temporary)},
    };
    // Whole and on the disk before the map names the folder.
    return platform::ReplaceFileIn(databaseFolder, folder, kBindingFile,
                                   QJsonDocument(binding).toJson().toStdString(),
                                   why) == platform::Replaced::Yes;
}

bool ReadBinding(int databaseFolder, MapIdentity* map, QString* key, MapIdentity* temporary) {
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
    const auto identity = [&binding](const char* name) {
        const QJsonObject of = binding.value(name).toObject();
        MapIdentity read;
        read.device = NumberOf(of.value("device"));
        read.fileSystem = NumberOf(of.value("fileSystem"));
        read.inode = NumberOf(of.value("inode"));
        return read;
    };
    if (!binding.value("member").isString()) return false;
    *map = identity("mapFolder");
    *key = binding.value("member").toString();
    if (temporary != nullptr) *temporary = identity("temporaryFolder");
    return map->inode != 0;
}

std::string MemberShapeRefusal(const std::string& folder, const std::string& temporaryFolder,
                               bool* elsewhere) {
    if (elsewhere != nullptr) *elsewhere = false;
    // An earlier version's name too ("orxrply<digits>"): such a folder keeps no record of its map,
    // which says so in its own words.
    static const std::regex earlier("orxrply[0-9]+");
    const bool current = IsDatabaseName(folder);
    if (!current && !std::regex_match(LastPartOf(folder), earlier))
        return "its name is none that an import gives a database folder it makes";
    // Where an earlier name stands, the shape of the path around it is checked as for a current
    // one.
    const bool absolute = !folder.empty() && folder[0] == '/';
    const std::string probe =
        current || !absolute ? folder : HolderOf(folder) + "/orxrply0-0000000000";
    std::string refusal = ShapeRefusal({JournalFolder::Claim::Fresh, probe}, temporaryFolder);
    // Right in another folder: the temporary folder of another import's, maybe, which the
    // database folder itself records (an earlier version's records none).
    if (!refusal.empty() && current && elsewhere != nullptr &&
        ShapeRefusal({JournalFolder::Claim::Fresh, probe}, HolderOf(folder)).empty()) {
        *elsewhere = true;
        refusal.clear();
    }
    return refusal;
}

bool MadeIn(int databaseFolder, int holder) {
    MapIdentity map;
    MapIdentity temporary;
    MapIdentity found;
    QString key;
    return ReadBinding(databaseFolder, &map, &key, &temporary) && temporary.inode != 0 &&
           IdentityOf(holder, &found) && found.Compare(temporary) == MapIdentity::Match::Same;
}

std::string MemberRefusal(int held, const MapIdentity& map, const QString& key,
                          MapIdentity::Match* match) {
    if (match != nullptr) *match = MapIdentity::Match::None;
    struct stat st {};
    MapIdentity kept;
    QString keptKey;
    if (::fstat(held, &st) != 0)
        return std::string("it cannot be examined (") + std::strerror(errno) + ")";
    if (st.st_uid != ::geteuid())
        return "it belongs to user " + std::to_string(st.st_uid) + ", not to you";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "other users can write to it (mode " + platform::ModeText(st.st_mode) + ")";
    if (!ReadBinding(held, &kept, &keptKey))
        return std::string("it does not say which map it was made for (") + kBindingFile +
               "): an earlier version imported it, or another program made it";
    const MapIdentity::Match found = kept.Compare(map);
    if (found == MapIdentity::Match::None)
        return "it was made for the map of another folder: this working folder was copied, or its "
               "map came with a clone of another's";
    if (keptKey != key) return "it was made for another archive of this map";
    if (match != nullptr) *match = found;
    return {};
}

std::string HoldDatabase(const std::string& path, const TemporaryFolder& temporary,
                         const MapIdentity& map, const QString& key, platform::HeldFolder* held,
                         MapIdentity::Match* match, MemberPlace* place) {
    *match = MapIdentity::Match::None;
    *place = MemberPlace{};
    held->Close();
    if (std::string shape = MemberShapeRefusal(path, temporary.path(), &place->elsewhere);
        !shape.empty())
        return shape;
    // In the temporary folder held; anywhere else only right in the folder whose identity the
    // database folder keeps as its import's temporary one. Either is walked: a folder where
    // others may rename names holds no database.
    const std::string holder = HolderOf(path);
    TemporaryFolder another;
    if (place->elsewhere) another.Open(holder);
    const TemporaryFolder& folder = place->elsewhere ? another : temporary;
    if (folder.fd() < 0) {
        // A temporary folder gone (as at a restart) holds nothing any more.
        if (folder.missing()) return {};
        place->unsafe = true;
        return "it lies in " + holder + ", which cannot hold a replay database: " + folder.why();
    }
    std::string refusal = HoldMember(folder.fd(), LastPartOf(path), held);
    if (!refusal.empty() || !held->held()) return refusal;
    if (place->elsewhere && !MadeIn(held->fd(), folder.fd())) {
        MapIdentity kept;
        QString keptKey;
        // Without any record of its map, the folder is refused in those words below.
        if (ReadBinding(held->fd(), &kept, &keptKey)) {
            held->Close();
            return "it is not in the temporary folder " + temporary.named() +
                   ", where this process's imports make their databases, and it does not "
                   "record that its import made it in " + holder +
                   " (an earlier version's import, or a folder moved there): run with TMPDIR=" +
                   holder + " as its import did";
        }
    }
    return MemberRefusal(held->fd(), map, key, match);
}

std::string HoldMember(int parent, const std::string& name, platform::HeldFolder* held) {
    if (held->Open(parent, name, false)) return {};
    const int error = errno;
    if (error == ENOENT) return {};
    return NotHeldWhy(parent, name, error);
}

std::string NotHeldWhy(int parent, const std::string& name, int error) {
    // What the failed open says is not what stands there: a folder of another user's that this
    // one may not enter fails as "Permission denied", as one this user may not read would.
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
        if (!S_ISDIR(st.st_mode)) return "it is no folder";
        if (st.st_uid != ::geteuid())
            return "it is another user's folder (user " + std::to_string(st.st_uid) +
                   "), not yours";
    }
    return std::string("it cannot be opened (") + std::strerror(error) + ")";
}

} // namespace replay
