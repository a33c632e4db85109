#include "adapter/replay/replay_map.h"

#include "adapter/replay/import_folders.h"
#include "adapter/replay/path_text.h"
#include "adapter/replay/temporary_folder.h"
#include "platform/durable_file.h"
#include "platform/file_kind.h"
#include "platform/folder_removal.h"
#include "platform/owner_mark.h"
#include "platform/read_at.h"
#include "platform/safe_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <vector>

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

// A path as a shell reads it back whatever it holds: in single quotes, each one in it closed,
// escaped and opened again.
std::string Quoted(const std::string& path) {
    std::string quoted = "'";
    for (const char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Why the map's folder is not one the import reads a map in (empty: it is), from what stands at
// its name (not followed) and, for a folder, what it is.
std::string FolderRefusal(const std::string& folder, const struct stat& st) {
    const std::string where = "it is in the folder " + folder;
    if (st.st_uid != ::geteuid())
        return where + ", which belongs to user " + std::to_string(st.st_uid) +
               ", not to you: the import neither reads nor writes a map that another user can "
               "change; move that folder away, then import again";
    if (S_ISLNK(st.st_mode))
        return where + ", which is a symbolic link: the import reads and writes a map only in a "
                       "folder of the working folder's own, never in the one a link leads to; "
                       "put a folder in its place, then import again";
    if (!S_ISDIR(st.st_mode))
        return "it is in " + folder + ", which is " + platform::FileKindText(st.st_mode) +
               ", not a folder: move it away, then import again";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return where + ", which other users can write to (mode " + platform::ModeText(st.st_mode) +
               "): the import neither reads nor writes a map that another user can change; "
               "check what the map names, run chmod go-w " + Quoted(folder) +
               ", then import again";
    return {};
}

// Whether name is one that an import puts in a map's folder: the map, its lock, the map's
// rewrite, and the notes earlier versions kept there.
bool IsMapsOwnName(const std::string& name) {
    return name == kMapFile || name == kMapLockFile || name == std::string(kMapFile) + ".new" ||
           IsEarlierNote(name);
}

// Why the open folder at the map folder's name (named folder in the words) is not a map's folder
// (empty: it is). Another user who may write to the working folder (a team folder under umask
// 002) can rename any folder of the user's there: the import would write the map into it and
// take its files for an earlier version's notes. A map's folder holds the map or its lock, or
// nothing but what imports put there (nothing at all: one a first import made a moment ago, or
// left when it was ended before its map; writing a map into a folder that holds nothing takes
// nothing from anyone).
std::string NotAMapsFolder(int fd, const std::string& folder) {
    for (const char* name : {kMapFile, kMapLockFile}) {
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) return {};
    }
    std::vector<std::string> names;
    if (!platform::FolderNames(fd, &names))
        return "its folder " + folder + " cannot be read (" + std::strerror(errno) +
               "): give read and write access to it, then import again";
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (IsMapsOwnName(name)) continue;
        return "it is in the folder " + folder + ", which holds no map (" + kMapFile +
               ") but holds " + Quoted(name) +
               ", which no import puts there: it is no map's folder but another folder "
               "of yours under that name (another user who may write to the working folder can "
               "rename one there), and the import neither reads nor writes a map in it; move "
               "that folder away, then import again";
    }
    return {};
}

} // namespace

bool IsEarlierNote(const std::string& name) {
    // ".import-" and 10 letters, as OwnerMark named them, or a note whose making was ended
    // before it got that name (".import-XXXXXXXXXX.XXXXXX").
    static const std::regex note("\\.import-[A-Za-z0-9]{10}(\\.[A-Za-z0-9]{6})?");
    return std::regex_match(name, note);
}

MapFolder::~MapFolder() {
    if (work_ >= 0) ::close(work_);
}

QString MapFolder::mapPath() const {
    return path_ + QStringLiteral("/") + QString::fromLatin1(kMapFile);
}

std::string MapFolder::bytes() const { return QFile::encodeName(path_).toStdString(); }

bool MapFolder::Open(const QString& workingFolder, std::string* why) {
    const QString folder = QDir(workingFolder).absolutePath();
    // The working folder itself, as the process holds it, when it is the current one: no name
    // is looked up for it.
    const bool current = folder == QDir::current().absolutePath();
    return OpenIn(current ? QByteArray(".") : QFile::encodeName(folder),
                  QDir(folder).absoluteFilePath(QString::fromLatin1(kMapFolder)), why);
}

bool MapFolder::OpenFolder(const QString& folderPath, std::string* why) {
    return OpenIn(QFile::encodeName(QFileInfo(folderPath).absolutePath()), folderPath, why);
}

bool MapFolder::OpenIn(const QByteArray& working, const QString& folderPath, std::string* why) {
    folder_.Close();
    if (work_ >= 0) ::close(work_);
    path_ = folderPath;
    name_ = QFile::encodeName(QFileInfo(folderPath).fileName()).toStdString();
    workingFolder_ = QFileInfo(folderPath).absolutePath();
    work_ = ::open(working.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (work_ < 0) {
        const int error = errno;
        if (error == ENOENT) return true;
        *why = "its working folder " + QFile::encodeName(workingFolder_).toStdString() +
               " cannot be opened (" + std::strerror(error) +
               "): give read access to it, then import again";
        return false;
    }
    return OpenHeld(why);
}

bool MapFolder::OpenHeld(std::string* why) {
    const std::string folder = bytes();
    if (!folder_.Open(work_, name_, false)) {
        const int error = errno;
        struct stat st {};
        if (error == ENOENT) return true;
        if (::fstatat(work_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !FolderRefusal(folder, st).empty()) {
            *why = FolderRefusal(folder, st);
            return false;
        }
        *why = "its folder " + folder + " cannot be opened (" + std::strerror(error) +
               "): give read and write access to it, then import again";
        return false;
    }
    return Check(why);
}

bool MapFolder::Check(std::string* why) {
    struct stat st {};
    std::string refusal;
    if (::fstat(fd(), &st) != 0)
        refusal = "its folder " + bytes() + " cannot be examined (" + std::strerror(errno) + ")";
    else
        refusal = FolderRefusal(bytes(), st);
    // The folder this run made is the map's; one found there is only when it holds what a map's
    // folder does.
    if (refusal.empty() && !made_) refusal = NotAMapsFolder(fd(), bytes());
    // A folder of an earlier version that others may read (0755, as the umask left it), or one
    // that another import made a moment ago and has not opened to its owner yet, is the user's:
    // it is made private.
    if (refusal.empty() && (st.st_mode & 07777) != 0700 && ::fchmod(fd(), 0700) != 0)
        refusal = "its folder " + bytes() + " cannot be closed to others (" +
                  std::strerror(errno) + "): run chmod 700 " + Quoted(bytes()) +
                  ", then import again";
    if (refusal.empty() && !IdentityOf(fd(), &identity_))
        refusal = "its folder " + bytes() + " cannot be examined (" + std::strerror(errno) + ")";
    if (refusal.empty()) return true;
    *why = refusal;
    folder_.Close();
    return false;
}

bool MapFolder::Make(std::string* why) {
    if (isOpen()) return true;
    const std::string folder = bytes();
    if (work_ < 0) {
        *why = "the folder " + folder + " cannot be made: its working folder cannot be opened";
        return false;
    }
    bool stays = false;
    if (!folder_.Make(work_, name_, &stays)) {
        const int error = errno;
        // Made, but not held: an empty folder at the map's folder's name is one, which the
        // next import takes up as its own.
        if (stays) {
            *why = "the folder " + folder + ": " +
                   MakingFailure(error, stays, "in the working folder",
                                 "the next import takes it for the map's folder");
            return false;
        }
        if (error != EEXIST && error != ESTALE) {
            *why = "the folder " + folder + " cannot be made: " + std::strerror(error);
            return false;
        }
        // Made by another import meanwhile (which may have opened it to its owner already), or
        // put there by someone else: either way a folder that stands at the name is checked as
        // any map's folder found there is, and never removed by this run.
        std::string found;
        const bool opened = OpenHeld(&found);
        if (opened && isOpen()) return true;
        if (error == EEXIST) {
            *why = opened ? "the folder " + folder + " cannot be made: " + std::strerror(error)
                          : found;
            return false;
        }
        // This run made it, and another process took it away at once: whatever stands at the
        // name now (nothing, a link, a folder the user cannot open or that is no map's) is not
        // the map's folder, and is left as it is.
        *why = "the folder " + folder + ": " +
               MakingFailure(error, false, "in the working folder", nullptr);
        return false;
    }
    made_ = true;
    // Its name is on the disk before the map that it is to hold.
    std::string unsynced;
    if (!platform::SyncFolderIn(work_, QFile::encodeName(workingFolder_).toStdString(),
                                &unsynced)) {
        *why = unsynced;
    } else if (Check(why)) {
        return true;
    }
    RemoveIfMade();
    return false;
}

void MapFolder::RemoveIfMade() {
    if (!made_) return;
    made_ = false;
    if (isOpen()) {
        ::unlinkat(fd(), kMapLockFile, 0);
        // Only while the name still leads to the folder made, and only when it is empty.
        if (folder_.Named()) ::unlinkat(work_, name_.c_str(), AT_REMOVEDIR);
    }
    folder_.Close();
}

MapRead MapFolder::Read() const {
    if (!isOpen()) return {};
    // Not through a link: the map is rewritten in its place, and what a link leads to is not
    // the import's to read or replace.
    const int fd =
        ::openat(folder_.fd(), kMapFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return Unreadable("other users can write to it (mode " + platform::ModeText(st.st_mode) +
                          "): the import neither reads nor replaces a map that another user can "
                          "change; check what it names, run chmod go-w " +
                          Quoted(QFile::encodeName(mapPath()).toStdString()) +
                          ", then import again");
    }
    // A map an earlier version left readable by others (0644) is made the user's alone; one of
    // more than one name keeps its mode, which is its other name's too, until the next write
    // puts a file of its own in its place.
    if ((st.st_mode & 077) != 0 && st.st_nlink == 1 && ::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        return Unreadable(std::string("it cannot be closed to others (") + std::strerror(error) +
                          "): run chmod 600 " +
                          Quoted(QFile::encodeName(mapPath()).toStdString()) +
                          ", then import again");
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

MapWrite NameInMap(const MapFolder& folder, const MapChange& change, std::string* why) {
    platform::FileLock lock;
    if (!lock.Take(folder.fd(), kMapLockFile, kMapLockMilliseconds, change.stop,
                   change.waiting)) {
        if (errno == ECANCELED) return MapWrite::Cancelled;
        *why = errno == EWOULDBLOCK
                   ? "another import kept it locked for " +
                         std::to_string(kMapLockMilliseconds / 1000) +
                         " s: end that import (or wait for it), then import again"
               : errno == EMLINK
                   ? "its lock " + folder.bytes() + "/" + kMapLockFile +
                         " has more than one name (a hard link, as unpacking a backup with tar "
                         "makes one), so it is another file of yours too: the import neither "
                         "locks it nor changes its mode; move it away, then import again"
               : errno == EPERM || errno == ELOOP
                   ? "its lock " + folder.bytes() + "/" + kMapLockFile +
                         " is not a regular file of yours: move it away, then import again"
                   : "its lock " + folder.bytes() + "/" + kMapLockFile + " cannot be taken: " +
                         std::strerror(errno);
        return MapWrite::Failed;
    }
    MapRead read = folder.Read();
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
    switch (platform::ReplaceFileIn(folder.fd(), folder.bytes(), kMapFile, json.toStdString(),
                                    why)) {
    case platform::Replaced::Yes:
        return MapWrite::Written;
    case platform::Replaced::Unsynced:
        return MapWrite::Unsynced;
    default:
        return MapWrite::Failed;
    }
}

QString ImportedDatabase(const QString& archivePath, std::string* why,
                         platform::HeldFolder* heldFolder) {
    MapFolder folder;
    std::string refusal;
    MapRead read;
    if (!folder.Open(QDir::current().absolutePath(), &refusal))
        read = Unreadable(refusal);
    else
        read = folder.Read();
    const std::string mapPath = QFile::encodeName(folder.mapPath()).toStdString();
    if (!read.readable && why != nullptr)
        *why = "The map " + mapPath + " cannot be read: " + read.why;
    const QJsonObject& map = read.members;
    // The import keys a member by the archive's path as its command line gave it, relative or
    // not: the key itself first, then any key that names the same file.
    QString key = PathText(QDir::cleanPath(archivePath));
    if (!map.contains(key)) {
        key.clear();
        const QString wanted = QFileInfo(archivePath).absoluteFilePath();
        for (auto member = map.begin(); member != map.end(); ++member) {
            if (QFileInfo(QtPath(member.key())).absoluteFilePath() == wanted) {
                key = member.key();
                break;
            }
        }
    }
    if (key.isEmpty()) return {};
    const QString databaseFolder = QtPath(map.value(key).toString());
    const QString database = databaseFolder + QStringLiteral("/tmp.rpl");
    if (databaseFolder.isEmpty()) return {};
    // A copy or a clone of the working folder brings the map's members along. What is checked
    // is the folder held, which the launch then reads through: the database is looked for in
    // it, never by its path, which may be longer than the system takes.
    platform::HeldFolder own;
    platform::HeldFolder* const held = heldFolder != nullptr ? heldFolder : &own;
    // This process's TMPDIR, as its user set it. One that cannot hold databases (missing, or
    // where others may rename names) trusts none in it; a database is then found only right in
    // the temporary folder its own import recorded, walked in turn.
    TemporaryFolder temporary;
    temporary.OpenNamed();
    MapIdentity::Match match = MapIdentity::Match::None;
    MemberPlace place;
    std::string notOurs =
        HoldDatabase(QFile::encodeName(databaseFolder).toStdString(), temporary,
                     folder.identity(), key, held, &match, &place);
    struct stat st {};
    if (notOurs.empty() && held->held() &&
        ::fstatat(held->fd(), "tmp.rpl", &st, AT_SYMLINK_NOFOLLOW) == 0)
        return database;
    held->Close();
    // Nothing at the member's place: not imported, and nothing more to say.
    if (why == nullptr || notOurs.empty()) return {};
    const std::string named = "The map " + mapPath + " names " +
                              QFile::encodeName(databaseFolder).toStdString() + " for it, which ";
    if (place.unsafe)
        *why = named + "is not replayed from there: " + notOurs + "; " + kTemporaryWayOut +
               ", then import the archive again";
    else
        *why = named + "is not a database imported through this map: " + notOurs +
               "; import the archive again";
    return {};
}

} // namespace replay
