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
    // Each folder is held through descriptors from its checks to its removal: in a folder that
    // others may write to, its name could lead elsewhere by then.
    for (const QString& folder : Folders(archiveFolder, extracted)) {
        HeldFolder held;
        if (!held.Open(folder, false) ||
            held.TakeOverMark(nullptr, 0) != platform::OwnerMark::Found::Taken)
            continue;
        if (held.Remove()) removed(folder);
    }
    static const QRegularExpression database(QStringLiteral("^orxrply[0-9]+$"));
    for (const QString& folder : Folders(temporaryFolder, database)) {
        HeldFolder held;
        std::string map;
        if (!IsDatabaseFolder(folder) || !held.Open(folder, true) ||
            held.TakeOverMark(&map, kMarkBytes) != platform::OwnerMark::Found::Taken)
            continue;
        // Ended after its map named it: the database is whole.
        const QString mapPath = QtPath(QString::fromUtf8(map.data(), static_cast<int>(map.size())));
        if (!mapPath.isEmpty() && MapNames(ReadMap(mapPath), PathText(folder))) {
            held.RemoveMark();
            continue;
        }
        if (held.Remove()) removed(folder);
    }
}

} // namespace replay
