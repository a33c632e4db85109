#include "adapter/handlers/ws_iterator.h"

#include "adapter/handlers/qt_file_names.h"
#include "platform/crash_dump.h"
#include "platform/log.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QMutexLocker>

WsIterator::WsIterator(QStringList* folders, QHash<QString, QString>* cache, QMutex* mutex)
    : folders_(folders), cache_(cache), mutex_(mutex) {}

WsIterator::~WsIterator() {
    wait();
}

void WsIterator::run() {
    platform::UseAltSignalStack();
    LOG_F(INFO, "Caching files in workspace folder(s) (may take a long time if folder(s) has a lot "
                "of files/subfolders)");
    int count = 0;
    {
        QMutexLocker lock(mutex_);
        count = folders_->size();
    }
    // A listing whose controller has gone, or which a new launch's listing replaces, stops at
    // the next file (QThread::requestInterruption).
    for (int i = 0; i < count && !isInterruptionRequested(); ++i) {
        QString folder;
        {
            QMutexLocker lock(mutex_);
            if (i >= folders_->size()) break;
            folder = folders_->at(i);
        }
        // Links are not followed: a link back up the tree would never end.
        QDirIterator it(ToQtFileName(folder),
                        QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext() && !isInterruptionRequested()) {
            const QString path = FromQtFileName(it.next());
            const QString key = FromQtFileName(it.fileName()).toUpper();
            QMutexLocker lock(mutex_);
            cache_->insert(key, path);
        }
    }
    if (isInterruptionRequested()) return;
    LOG_F(INFO, "Caching files completed)");
    emit resultReady(true);
}
