// WsIterator: lists the files under the workspace folders once, on its own thread, into the
// controller's file cache (upper-cased file name to full path). An interruption
// (QThread::requestInterruption) stops it at the next file, without its result.
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

class WsIterator : public QThread {
    Q_OBJECT

public:
    // The three belong to the controller and outlive the listing; each access holds the mutex.
    WsIterator(QStringList* folders, QHash<QString, QString>* cache, QMutex* mutex);
    ~WsIterator() override;

signals:
    void resultReady(bool b);

protected:
    void run() override;

private:
    QStringList* folders_;
    QHash<QString, QString>* cache_;
    QMutex* mutex_;
};
