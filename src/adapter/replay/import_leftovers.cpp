#include "adapter/replay/import_leftovers.h"

#include "adapter/replay/import_folders.h"
#include "adapter/replay/path_text.h"
#include "adapter/replay/replay_map.h"
#include "platform/owner_mark.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace replay {

namespace {

// A mark holds one path.
constexpr std::size_t kMarkBytes = 64 * 1024;

std::string Bytes(const QString& path) { return QFile::encodeName(path).toStdString(); }

QStringList Folders(const QString& parent, const QRegularExpression& names) {
    QStringList found;
    const QStringList entries =
        QDir(parent).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (names.match(entry).hasMatch()) found.push_back(QDir(parent).filePath(entry));
    }
    return found;
}

} // namespace

void RemoveLeftovers(const QString& archiveFolder, const QString& temporaryFolder,
                     const std::function<void(const QString&)>& removed) {
    static const QRegularExpression extracted(QStringLiteral("^extracted(-[A-Za-z0-9]{6})?$"));
    for (const QString& folder : Folders(archiveFolder, extracted)) {
        platform::OwnerMark mark;
        if (!IsOwnFolder(folder) ||
            mark.TakeOver(Bytes(folder), kImportMark, nullptr, 0) != platform::OwnerMark::Found::Taken)
            continue;
        RemoveFolder(folder);
        removed(folder);
    }
    static const QRegularExpression database(QStringLiteral("^orxrply[0-9]+$"));
    for (const QString& folder : Folders(temporaryFolder, database)) {
        platform::OwnerMark mark;
        std::string map;
        if (!IsDatabaseFolder(folder) ||
            mark.TakeOver(Bytes(folder), kImportMark, &map, kMarkBytes) !=
                platform::OwnerMark::Found::Taken)
            continue;
        // Ended after its map named it: the database is whole.
        const QString mapPath = QtPath(QString::fromUtf8(map.data(), static_cast<int>(map.size())));
        if (!mapPath.isEmpty() && MapNames(ReadMap(mapPath), PathText(folder))) {
            mark.Remove();
            continue;
        }
        RemoveFolder(folder);
        removed(folder);
    }
}

} // namespace replay
