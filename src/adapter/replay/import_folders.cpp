#include "adapter/replay/import_folders.h"

#include "adapter/replay/import_leftovers.h"
#include "platform/folder_removal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace replay {

namespace {

QString Join(const QString& folder, const QString& name) {
    return folder.endsWith('/') ? folder + name : folder + '/' + name;
}

bool MakeOwnFolder(const QString& path, bool* taken) {
    *taken = false;
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) return true;
    *taken = errno == EEXIST;
    return false;
}

} // namespace

QString MakeExtractionFolder(const QString& parent) {
    const QString plain = Join(parent, "extracted");
    bool taken = false;
    if (MakeOwnFolder(plain, &taken)) return plain;
    if (!taken) return {};
    QByteArray pattern = QFile::encodeName(Join(parent, "extracted-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    return QFile::decodeName(pattern);
}

QString MakeDatabaseFolder(const QString& temporaryFolder, long long milliseconds) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QString path =
            Join(temporaryFolder, "orxrply" + QString::number(milliseconds + attempt));
        bool taken = false;
        if (MakeOwnFolder(path, &taken)) return path;
        if (!taken) return {};
    }
    return {};
}

bool IsOwnFolder(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool IsDatabaseFolder(const QString& path) {
    const QFileInfo folder(path);
    static const QRegularExpression name(QStringLiteral("^orxrply[0-9]+$"));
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
