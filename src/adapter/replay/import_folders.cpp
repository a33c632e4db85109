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
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <string>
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

} // namespace

bool ImportFolder::MakeNoted(const std::function<QString()>& freshName, const QString& alsoMarked,
                             JournalPlace* journal, QString* made, int* error, std::string* why) {
    *error = 0;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const QString name = freshName();
        std::vector<JournalFolder> notes = {{JournalFolder::Claim::Fresh, Bytes(name)}};
        if (!alsoMarked.isEmpty()) notes.push_back({JournalFolder::Claim::Marked, Bytes(alsoMarked)});
        if (!entry_.Make(journal, notes, why)) return false;
        if (::mkdir(QFile::encodeName(name).constData(), 0700) == 0) {
            *made = name;
            return true;
        }
        *error = errno;
        entry_.Remove();
        if (*error != EEXIST) return false;
    }
    return false;
}

bool ImportFolder::MakeExtraction(const QString& parent, JournalPlace* journal,
                                  const std::string& markText, std::string* why,
                                  std::string* folderCause) {
    const QString plain = Join(parent, "extracted");
    QString made;
    int error = 0;
    const auto freshName = [&parent] {
        return Join(parent, "extracted-" + QString::fromLatin1(platform::RandomName(6).c_str()));
    };
    if (!MakeNoted(freshName, plain, journal, &made, &error, why)) {
        if (error != 0) {
            *folderCause = std::strerror(error);
            *why = "no folder could be made beside the archive to extract into: " + *folderCause;
        }
        return false;
    }
    // Marked as this run's before anything is in it (an archive entry of the mark's name then
    // cannot be extracted).
    if (!mark_.Make(Bytes(made), kImportMark, markText)) {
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
    made_ = true;
    return true;
}

bool ImportFolder::MakeDatabase(const QString& temporaryFolder, long long milliseconds,
                                JournalPlace* journal, const std::string& markText,
                                std::string* why) {
    const std::string temporary = Bytes(temporaryFolder);
    const auto freshName = [&] {
        return Join(temporaryFolder, "orxrply" + QString::number(milliseconds) + "-" +
                                         QString::fromLatin1(platform::RandomName(10).c_str()));
    };
    QString made;
    int error = 0;
    if (!MakeNoted(freshName, QString(), journal, &made, &error, why)) {
        if (error != 0)
            *why = "no database folder could be made in " + temporary + ": " +
                   std::strerror(error);
        return false;
    }
    path_ = made;
    made_ = true;
    std::string unsynced;
    if (!mark_.Make(Bytes(path_), kImportMark, markText)) {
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

bool ImportFolder::Reuse(const QString& folder, JournalPlace* journal,
                         const std::string& markText, std::string* why) {
    why->clear();
    if (!entry_.Make(journal, {{JournalFolder::Claim::Marked, Bytes(folder)}}, why)) return false;
    if (!IsOwnFolder(folder)) {
        entry_.Remove();
        return false;
    }
    bool held = mark_.Make(Bytes(folder), kImportMark, markText);
    // The mark of an import that was ended there, which no later import took away yet.
    if (!held && errno == EEXIST)
        held = mark_.TakeOver(Bytes(folder), kImportMark, nullptr, 0) ==
               platform::OwnerMark::Found::Taken;
    if (!held) {
        entry_.Remove();
        return false;
    }
    path_ = folder;
    made_ = false;
    return true;
}

bool ImportFolder::Remove() {
    // Back under the random name its note claims outright before anything in it goes: a removal
    // ended half-way (its mark gone, the folder not yet) leaves what the next import removes.
    if (!path_.isEmpty() && made_ && !fresh_.isEmpty() && fresh_ != path_ &&
        ::renameat2(AT_FDCWD, QFile::encodeName(path_).constData(), AT_FDCWD,
                    QFile::encodeName(fresh_).constData(), RENAME_NOREPLACE) == 0)
        path_ = fresh_;
    // The mark goes with the folder, held until then: no other import takes the folder over.
    const bool removed = path_.isEmpty() || !made_ || RemoveFolder(path_);
    const int error = errno;
    mark_.Release();
    if (removed) entry_.Remove();
    else entry_.Release();
    path_.clear();
    fresh_.clear();
    made_ = false;
    errno = error;
    return removed;
}

void ImportFolder::Keep() {
    mark_.Remove();
    entry_.Remove();
}

bool IsOwnFolder(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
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

bool HeldFolder::Open(const QString& path, bool closed) {
    Close();
    const QFileInfo info(path);
    name_ = QFile::encodeName(info.fileName()).toStdString();
    parent_ = ::open(QFile::encodeName(info.absolutePath()).constData(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    folder_ = parent_ >= 0 ? platform::OpenFolderAt(parent_, name_) : -1;
    struct stat st {};
    if (folder_ < 0 || ::fstat(folder_, &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid() || (closed && (st.st_mode & 077) != 0)) {
        Close();
        return false;
    }
    return true;
}

platform::OwnerMark::Found HeldFolder::TakeOverMark(std::string* text, std::size_t maxBytes) {
    if (folder_ < 0) return platform::OwnerMark::Found::None;
    return mark_.TakeOverAt(folder_, kImportMark, text, maxBytes);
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
    bool removed = platform::EmptyFolder(folder_);
    // The name goes only while it still names the folder emptied.
    struct stat held {};
    struct stat named {};
    removed = removed && ::fstat(folder_, &held) == 0 &&
              ::fstatat(parent_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
              held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
              ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR) == 0;
    Close();
    return removed;
}

void HeldFolder::RemoveMark() { mark_.Remove(); }

} // namespace replay
