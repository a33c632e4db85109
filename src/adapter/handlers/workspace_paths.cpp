#include "adapter/handlers/workspace_paths.h"

#include "adapter/handlers/qt_file_names.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The path as the file system resolves it: through links when it exists, else cleaned of "."
// and ".." steps; ending in "/" for a folder, so that "/ws" does not hold "/ws2/a".
QString Resolved(const QString& path, bool folder) {
    const QFileInfo info(ToQtFileName(path));
    QString resolved = info.exists() ? info.canonicalFilePath() : QString();
    if (resolved.isEmpty()) resolved = QDir::cleanPath(info.absoluteFilePath());
    if (folder && !resolved.endsWith(QLatin1Char('/'))) resolved += QLatin1Char('/');
    return resolved;
}

} // namespace

bool InWorkspace(const QString& path, const QStringList& folders) {
    if (path.isEmpty() || folders.isEmpty()) return true;
    const QString file = Resolved(path, false);
    for (const QString& folder : folders) {
        if (!folder.isEmpty() && file.startsWith(Resolved(folder, true))) return true;
    }
    return false;
}

QString OutsideWorkspaceReason() {
    return QStringLiteral("This source is outside the workspace folders of the launch: the "
                          "server runs only the workspace's sources, so it can never stop here.");
}
