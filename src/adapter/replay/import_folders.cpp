#include "adapter/replay/import_folders.h"

#include "platform/durable_file.h"
#include "platform/folder_removal.h"
#include "platform/random_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace replay {

namespace {

QString Join(const QString& folder, const QString& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Tries for a name no one holds: a clash among random names is a planted one, and a few
// attempts pass any number of those.
constexpr int kNameAttempts = 100;

// What a note's token is: as long as the folders' random names, and more.
constexpr std::size_t kTokenLetters = 32;

// A mark holds its note's token and nothing else.
constexpr std::size_t kMarkBytes = 256;

const std::regex kFreshExtraction("extracted-[A-Za-z0-9]{6}");
const std::regex kDatabase("orxrply[0-9]+-[A-Za-z0-9]{10}");

// The parts of an absolute path, or none when it is not one without empty, "." and ".." parts.
bool PartsOf(const std::string& path, std::vector<std::string>* parts) {
    if (path.size() < 2 || path[0] != '/') return false;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        parts->push_back(part);
        at = end + 1;
    }
    return true;
}

std::string LastPart(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string Holder(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : cut == 0 ? "/" : path.substr(0, cut);
}

// Names that an ended making of a mark leaves beside it (OwnerMark's own temporary name).
bool IsMarksLeftover(const std::string& name) {
    static const std::regex leftover("\\.nexal-import\\.[A-Za-z0-9]{6}");
    return std::regex_match(name, leftover);
}

} // namespace

bool ImportFolder::MakeNoted(const std::function<QString()>& freshName, const QString& alsoMarked,
                             const JournalPlace& journal, const std::string& mapFolder,
                             QString* made, int* error, std::string* why) {
    *error = 0;
    token_ = platform::RandomName(kTokenLetters);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString name = freshName();
        JournalNote note{token_, mapFolder, {{JournalFolder::Claim::Fresh, Bytes(name)}}};
        if (!alsoMarked.isEmpty())
            note.folders.push_back({JournalFolder::Claim::Marked, Bytes(alsoMarked)});
        if (!entry_.Make(journal, note, why)) return false;
        // The name tried, also when it cannot be made.
        *made = name;
        if (::mkdir(QFile::encodeName(name).constData(), 0700) == 0) return true;
        *error = errno;
        entry_.Remove();
        if (*error != EEXIST) return false;
    }
    return false;
}

bool ImportFolder::MakeExtraction(const QString& parent, const JournalPlace& journal,
                                  std::string* why, std::string* folderCause) {
    const QString plain = Join(parent, "extracted");
    QString made;
    int error = 0;
    const auto freshName = [&parent] {
        return Join(parent, "extracted-" + QString::fromLatin1(platform::RandomName(6).c_str()));
    };
    if (!MakeNoted(freshName, plain, journal, std::string(), &made, &error, why)) {
        if (error != 0) {
            *folderCause = std::strerror(error);
            *why = "no folder could be made beside the archive to extract into: " + Bytes(made) +
                   ": " + *folderCause;
        }
        return false;
    }
    // Marked as this run's before anything is in it (an archive entry of the mark's name then
    // cannot be extracted).
    if (!mark_.Make(Bytes(made), kImportMark, token_)) {
        const std::string reason = std::strerror(errno);
        RemoveFolder(made);
        entry_.Remove();
        *why = "the folder " + Bytes(made) + " made to extract into cannot be marked as this " +
               "import's: " + reason;
        return false;
    }
    // The plain name when no one holds it; a folder of the user's of that name stays untouched.
    fresh_ = made;
    path_ = ::renameat2(AT_FDCWD, QFile::encodeName(made).constData(), AT_FDCWD,
                        QFile::encodeName(plain).constData(), RENAME_NOREPLACE) == 0
                ? plain
                : made;
    made_ = removable_ = true;
    return true;
}

bool ImportFolder::MakeDatabase(const QString& temporaryFolder, long long milliseconds,
                                const JournalPlace& journal, const std::string& mapFolder,
                                std::string* why) {
    const std::string temporary = Bytes(temporaryFolder);
    const auto freshName = [&] {
        return Join(temporaryFolder, "orxrply" + QString::number(milliseconds) + "-" +
                                         QString::fromLatin1(platform::RandomName(10).c_str()));
    };
    QString made;
    int error = 0;
    if (!MakeNoted(freshName, QString(), journal, mapFolder, &made, &error, why)) {
        if (error != 0)
            *why = "no database folder could be made in " + temporary + ": " + Bytes(made) +
                   ": " + std::strerror(error);
        return false;
    }
    path_ = made;
    made_ = removable_ = true;
    std::string unsynced;
    if (!mark_.Make(Bytes(path_), kImportMark, token_)) {
        *why = "the database folder " + Bytes(path_) + " cannot be marked as this import's: " +
               std::strerror(errno);
    } else if (!platform::SyncFolder(temporary, &unsynced)) {
        // The map names the folder only once the folder itself is on the disk.
        *why = unsynced;
    } else {
        return true;
    }
    Remove();
    return false;
}

bool ImportFolder::Take(const QString& folder, JournalFolder::Claim claim,
                        const JournalPlace& journal, const std::string& mapFolder,
                        std::string* why) {
    why->clear();
    token_ = platform::RandomName(kTokenLetters);
    const JournalNote note{token_, mapFolder, {{claim, Bytes(folder)}}};
    if (!entry_.Make(journal, note, why)) return false;
    HeldFolder held;
    // Gone, or no folder of this user's: not this run's to take.
    if (!held.Open(Bytes(folder), false)) {
        entry_.Remove();
        return false;
    }
    // The mark of an import that was ended there, which no later import took away yet, gives way
    // to this run's; one that a running import holds keeps the folder its.
    const platform::OwnerMark::Found found = held.TakeOverMark(nullptr, 0);
    const char* failed = nullptr;
    if (found == platform::OwnerMark::Found::Held)
        failed = "";
    else if (found == platform::OwnerMark::Found::Taken && !held.RemoveMark())
        failed = "the mark an ended import left there cannot be removed";
    else if (!mark_.MakeAt(held.fd(), kImportMark, token_))
        failed = "it cannot be marked as this import's";
    if (failed != nullptr) {
        const int error = errno;
        if (*failed != '\0')
            *why = "the database folder " + Bytes(folder) + " is not this import's to use: " +
                   failed + ": " + std::strerror(error);
        entry_.Remove();
        return false;
    }
    path_ = folder;
    made_ = false;
    return true;
}

bool ImportFolder::Reuse(const QString& folder, const JournalPlace& journal,
                         const std::string& mapFolder, std::string* why) {
    removable_ = false;
    // The map names it: it stays the user's whatever it holds, unless it holds this run's mark.
    return Take(folder, JournalFolder::Claim::Marked, journal, mapFolder, why);
}

bool ImportFolder::TakeForRemoval(const QString& folder, const JournalPlace& journal,
                                  const std::string& mapFolder, std::string* why) {
    // A database folder's random name: emptied by a removal ended half-way, it goes too.
    removable_ = Take(folder, JournalFolder::Claim::Fresh, journal, mapFolder, why);
    return removable_;
}

bool ImportFolder::Remove() {
    // Back under the random name its note claims outright before anything in it goes: a removal
    // ended half-way leaves what the next import removes.
    if (!path_.isEmpty() && made_ && !fresh_.isEmpty() && fresh_ != path_ &&
        ::renameat2(AT_FDCWD, QFile::encodeName(path_).constData(), AT_FDCWD,
                    QFile::encodeName(fresh_).constData(), RENAME_NOREPLACE) == 0)
        path_ = fresh_;
    bool removed = true;
    if (!path_.isEmpty() && removable_) {
        HeldFolder folder;
        removed = (folder.Open(Bytes(path_), true) && folder.Remove()) || errno == ENOENT;
    }
    const int error = errno;
    // The mark went with the folder, held until then: no other import took the folder over.
    mark_.Release();
    if (removed)
        entry_.Remove();
    else
        entry_.Release();
    path_.clear();
    fresh_.clear();
    made_ = removable_ = false;
    errno = error;
    return removed;
}

bool ImportFolder::Keep() {
    if (!mark_.Remove()) {
        const int error = errno;
        entry_.Release();
        errno = error;
        return false;
    }
    entry_.Remove();
    return true;
}

bool IsDatabaseFolder(const QString& path) {
    const QFileInfo folder(path);
    static const QRegularExpression name(QStringLiteral("^orxrply[0-9]+(-[A-Za-z0-9]{10})?$"));
    struct stat st {};
    return name.match(folder.fileName()).hasMatch() &&
           ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
           QFileInfo(folder.absolutePath()).canonicalFilePath() ==
               QFileInfo(QDir::tempPath()).canonicalFilePath();
}

bool IsDatabaseName(const std::string& path) {
    return std::regex_match(LastPart(path), kDatabase);
}

std::string ShapeRefusal(const JournalFolder& folder, const std::string& temporaryFolder) {
    std::vector<std::string> parts;
    if (!PartsOf(folder.path, &parts))
        return "it is not an absolute path without \".\" and \"..\" parts, as an import names "
               "the folders it makes";
    const std::string& last = parts.back();
    const bool marked = folder.claim == JournalFolder::Claim::Marked;
    if (std::regex_match(last, kFreshExtraction) || (marked && last == "extracted")) return {};
    if (std::regex_match(last, kDatabase)) {
        if (Holder(folder.path) == temporaryFolder) return {};
        return "it is not in the temporary folder " + temporaryFolder +
               ", where an import makes its databases";
    }
    return "its name is none that an import gives a folder it makes";
}

QString FindEntry(const QString& folder, const QString& name) {
    const QDir dir(folder);
    if (QFileInfo(dir.filePath(name)).isFile()) return dir.filePath(name);
    const QStringList entries =
        dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) return dir.filePath(entry);
    }
    return {};
}

bool RemoveFolder(const QString& path) {
    return platform::RemoveFolderPath(QFile::encodeName(path).toStdString());
}

HeldFolder::~HeldFolder() { Close(); }

void HeldFolder::Close() {
    mark_.Release();
    if (folder_ >= 0) ::close(folder_);
    if (parent_ >= 0) ::close(parent_);
    folder_ = parent_ = -1;
}

bool HeldFolder::Open(const std::string& path, bool closed) {
    Close();
    name_ = LastPart(path);
    const std::string holder = Holder(path);
    parent_ = ::open(holder.empty() ? "." : holder.c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    folder_ = parent_ >= 0 ? platform::OpenFolderAt(parent_, name_) : -1;
    int error = errno;
    struct stat st {};
    if (folder_ >= 0 && (::fstat(folder_, &st) != 0 || !S_ISDIR(st.st_mode)))
        error = ENOTDIR;
    else if (folder_ >= 0 && st.st_uid != ::geteuid())
        error = EPERM;
    else if (folder_ >= 0 && closed && (st.st_mode & 077) != 0)
        error = EACCES;
    else if (folder_ >= 0)
        return true;
    Close();
    errno = error;
    return false;
}

platform::OwnerMark::Found HeldFolder::TakeOverMark(std::string* text, std::size_t maxBytes) {
    if (folder_ < 0) return platform::OwnerMark::Found::None;
    return mark_.TakeOverAt(folder_, kImportMark, text, maxBytes);
}

bool HeldFolder::Empty() {
    const int copy = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0) ::close(copy);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !IsMarksLeftover(name)) empty = false;
    }
    ::closedir(dir);
    return empty;
}

bool HeldFolder::MoveTo(const std::string& name) {
    if (folder_ < 0 ||
        ::renameat2(parent_, name_.c_str(), parent_, name.c_str(), RENAME_NOREPLACE) != 0)
        return false;
    name_ = name;
    return true;
}

bool HeldFolder::Remove() {
    if (folder_ < 0) return false;
    // The mark goes last: a removal ended before it is finished by the next import, which finds
    // the mark still there.
    bool removed = platform::EmptyFolder(folder_, kImportMark) &&
                   (::unlinkat(folder_, kImportMark, 0) == 0 || errno == ENOENT);
    // The name goes only while it still names the folder emptied.
    struct stat held {};
    struct stat named {};
    removed = removed && ::fstat(folder_, &held) == 0 &&
              ::fstatat(parent_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
              held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
              ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR) == 0;
    const int error = errno;
    Close();
    errno = error;
    return removed;
}

bool HeldFolder::RemoveMark() {
    if (mark_.held()) return mark_.Remove();
    return ::unlinkat(folder_, kImportMark, 0) == 0 || errno == ENOENT;
}

} // namespace replay
