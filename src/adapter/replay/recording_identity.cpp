#include "adapter/replay/recording_identity.h"

#include "platform/durable_file.h"
#include "platform/file_sample.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

namespace replay {

namespace {

constexpr std::size_t kEdgeBytes = 64 * 1024;

QString RecordingPath(const QString& folder) {
    return QDir(folder).filePath(QString::fromLatin1(kRecordingFile));
}

} // namespace

QByteArray RecordingIdentity(const QString& archivePath) {
    platform::FileSample sample;
    if (!platform::SampleFile(QFile::encodeName(archivePath).toStdString(), kEdgeBytes, &sample))
        return {};
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(sample.head.data(), static_cast<int>(sample.head.size()));
    digest.addData(sample.tail.data(), static_cast<int>(sample.tail.size()));
    return "size " + QByteArray::number(static_cast<qlonglong>(sample.size)) + "\nmodified " +
           QByteArray::number(static_cast<qlonglong>(sample.modifiedSeconds)) + "." +
           QByteArray::number(static_cast<qlonglong>(sample.modifiedNanoseconds))
               .rightJustified(9, '0') +
           "\nsha256 " + digest.result().toHex() + "\n";
}

bool KeepsRecording(const QString& folder, const QByteArray& identity) {
    QFile file(RecordingPath(folder));
    if (identity.isEmpty() || !file.open(QIODevice::ReadOnly)) return false;
    // Anything longer than an identity is none.
    return file.read(identity.size() + 1) == identity;
}

bool KeepRecording(const QString& folder, const QByteArray& identity, std::string* why) {
    // Whole and on the disk before the map names the folder: a database without its identity
    // is imported again, one with a half-written identity would be too.
    return platform::ReplaceFile(QFile::encodeName(folder).toStdString(), kRecordingFile,
                                 identity.toStdString(), why) == platform::Replaced::Yes;
}

} // namespace replay
