#include "lib_comm_toolchains/key_files.h"

#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace secmgr {

namespace {

// The largest key file is prv.bin at about 1.2 KiB.
constexpr qint64 kMaxKeyFileBytes = 64 * 1024;

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString Native(const std::string& path) {
    return QString::fromUtf8(path.c_str());
}

} // namespace

bool MakeKeyFolder(const std::string& path) {
    const QString folder = Native(path);
    if (!QDir().mkdir(folder)) return false;
    // The folder is still empty here, so nothing is exposed before its mode is narrowed.
    if (!QFile::setPermissions(folder, kOwnerFolder)) {
        LOG_F(ERROR, "Could not make %s private.", path.c_str());
        QDir().rmdir(folder);
        return false;
    }
    return true;
}

bool KeyFileExists(const std::string& path) {
    return QFileInfo::exists(Native(path));
}

bool ReadKeyFile(const std::string& path, std::string& bytes) {
    QFile file(Native(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray content = file.read(kMaxKeyFileBytes + 1);
    if (content.size() > kMaxKeyFileBytes || file.error() != QFileDevice::NoError) return false;
    bytes.assign(content.constData(), std::size_t(content.size()));
    return true;
}

bool WriteKeyFile(const std::string& path, const unsigned char* bytes, std::size_t length) {
    QSaveFile file(Native(path));
    // Unbuffered, so that a short write (a full disk, a file size limit) shows in write()'s count:
    // through the buffer, Qt's flush drops the count and commit() would rename a cut file.
    const bool written =
        file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
        file.setPermissions(kOwnerFile) &&
        file.write(reinterpret_cast<const char*>(bytes), qint64(length)) == qint64(length) &&
        file.commit();
    if (!written) {
        file.cancelWriting();
        LOG_F(ERROR, "Failed to write key file %s.", path.c_str());
    }
    return written;
}

void RemoveKeyFile(const std::string& path) {
    const QString file = Native(path);
    if (QFileInfo::exists(file) && !QFile::remove(file))
        LOG_F(ERROR, "Could not remove key file %s.", path.c_str());
}

} // namespace secmgr
