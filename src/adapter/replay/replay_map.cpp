#include "adapter/replay/replay_map.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace replay {

QString ImportedDatabase(const QString& archivePath) {
    QFile file(QDir::current().absoluteFilePath(QStringLiteral(".orxreplay/.dbmap")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    const QJsonObject map = QJsonDocument::fromJson(file.readAll()).object();
    // The import keys a member by the archive's path as its command line gave it, relative or
    // not: the key itself first, then any key that names the same file.
    const QString key = QDir::cleanPath(archivePath);
    QString folder = map.value(key).toString();
    if (folder.isEmpty()) {
        const QString wanted = QFileInfo(archivePath).absoluteFilePath();
        for (auto member = map.begin(); member != map.end(); ++member) {
            if (QFileInfo(member.key()).absoluteFilePath() == wanted) {
                folder = member.value().toString();
                break;
            }
        }
    }
    if (folder.isEmpty()) return {};
    const QString database = folder + QStringLiteral("/tmp.rpl");
    return QFileInfo(database).isFile() ? database : QString();
}

} // namespace replay
