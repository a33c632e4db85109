// The workspace file cache: file name (upper-cased) to full path, filled once per launch by the
// listing thread, and the lookup of a source name the server gives.
#include "adapter/controller/dap_protocol.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "adapter/handlers/workspace_paths.h"
#include "adapter/handlers/ws_iterator.h"
#include "platform/log.h"

#include <QMutexLocker>

void tDAPProtocol::StartWsCache(bool /*wsCacheFiles*/) {
    // Each launch lists afresh: what an earlier launch found, or found missing, says nothing
    // about this one's folders.
    {
        QMutexLocker lock(&wsMutex_);
        fileCache_.clear();
    }
    namesNotFound_.clear();
    lifecycle_.ListingStarted();
    // One listing at a time writes the cache: an earlier launch's stops first.
    StopWsCache();
    auto* iterator = new WsIterator(&wsFolders_, &fileCache_, &wsMutex_);
    wsIterator_ = iterator;
    connect(iterator, &QThread::finished, iterator, &QObject::deleteLater);
    connect(iterator, &WsIterator::resultReady, this, &tDAPProtocol::WSCacheFinished);
    iterator->start(QThread::InheritPriority);
}

bool tDAPProtocol::InLaunchWorkspace(const QString& path) {
    QMutexLocker lock(&wsMutex_);
    return InWorkspace(path, wsFolders_);
}

void tDAPProtocol::MarkBreakpointsOutsideWorkspace() {
    const BreakpointHandler::BreakpointMap& active = breakpointHandler_->ActiveBreakpoints();
    for (auto it = active.cbegin(); it != active.cend(); ++it) {
        if (InLaunchWorkspace(breakpointHandler_->Sources().value(it.key()).path)) continue;
        for (const DAP::SourceBreakpoint& breakpoint : it.value())
            breakpointHandler_->Unverified(it.key(), breakpoint.id, OutsideWorkspaceReason());
    }
}

void tDAPProtocol::StopWsCache() {
    if (wsIterator_ == nullptr) return;
    wsIterator_->requestInterruption();
    wsIterator_->wait();
    delete wsIterator_;
}

void tDAPProtocol::WSCacheFinished(bool /*b*/) {
    // Only the listing of the current launch finishes the cache.
    if (sender() != nullptr && sender() != wsIterator_) return;
    lifecycle_.ListingFinished();
    StopOnEntry();
}

QString tDAPProtocol::FindSourceFile(const QString& name) {
    if (namesNotFound_.contains(name)) return name;
    const QString key = name.toUpper();
    const QMap<QString, QString>& known = breakpointHandler_->GetFileMap();
    const auto it = known.find(key);
    if (it != known.end()) return it.value();
    {
        QMutexLocker lock(&wsMutex_);
        const auto cached = fileCache_.constFind(key);
        if (cached != fileCache_.constEnd()) return cached.value();
    }
    if (!lifecycle_.IsWorkspaceListed()) {
        LOG_F(INFO, "Workspace file caching not finished, (%s) result may be innacurate",
              name.toLocal8Bit().constData());
        return name + QLatin1String("(NOT FOUND)");
    }
    namesNotFound_.append(name);
    return name;
}
