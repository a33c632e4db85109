#include "adapter/replay/recording_identity.h"

#include "platform/durable_file.h"
#include "platform/file_sample.h"
#include "platform/held_folder.h"
#include "platform/read_at.h"

#include <QCryptographicHash>

#include <unistd.h>

namespace replay {

namespace {

constexpr std::size_t kEdgeBytes = 64 * 1024;

} // namespace

QByteArray RecordingIdentity(int archive) {
    platform::FileSample sample;
    if (archive < 0 || !platform::SampleOpenFile(archive, kEdgeBytes, &sample)) return {};
    QCryptographicHash digest(QCryptographicHash::Sha256);
    digest.addData(sample.head.data(), static_cast<int>(sample.head.size()));
    digest.addData(sample.tail.data(), static_cast<int>(sample.tail.size()));
    return "size " + QByteArray::number(static_cast<qlonglong>(sample.size)) + "\nmodified " +
           QByteArray::number(static_cast<qlonglong>(sample.modifiedSeconds)) + "." +
           QByteArray::number(static_cast<qlonglong>(sample.modifiedNanoseconds))
               .rightJustified(9, '0') +
           "\nsha256 " + digest.result().toHex() + "\n";
}

bool KeepsRecording(int folder, const QByteArray& identity) {
    if (identity.isEmpty()) return false;
    const int fd = platform::OpenFileAt(folder, kRecordingFile);
    if (fd < 0) return false;
    // Anything longer than an identity is none.
    QByteArray kept(identity.size() + 1, '\0');
    const long long got =
        platform::ReadAt(fd, kept.data(), static_cast<std::size_t>(kept.size()), 0);
    ::close(fd);
    return got == identity.size() && kept.left(identity.size()) == identity;
}

bool KeepRecording(int folder, const std::string& shown, const QByteArray& identity,
                   std::string* why) {
    // Whole and on the disk before the map names the folder: a database without its identity
    // is imported again, one with a half-written identity would be too.
    return platform::ReplaceFileIn(folder, shown, kRecordingFile, identity.toStdString(), why) ==
           platform::Replaced::Yes;
}

} // namespace replay
