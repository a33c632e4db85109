/*
 * Reacts to the server's debugger messages on a connection thread of its own: idle notices are
 * held until configuration is done, get-actions are answered at once or kept pending, and the
 * set-info handle is recorded for the server clean-up later. Before every message except set-info,
 * any breakpoints changed since the last send go to the server first. Source names are resolved to
 * paths through the breakpoint handler's file map, then the workspace cache or a walk of the
 * workspace folders; misses are remembered so that each name is searched once. CleanupServer and
 * Finish close the server side over the same thread.
 */
#include "adapter/controller/debug_server_delegate.h"

#include "adapter/controller/dap_protocol.h"
#include "adapter/controller/exception_text.h"
#include "adapter/controller/server_cleanup.h"
#include "adapter/dap/events.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "adapter/handlers/qt_file_names.h"
#include "lib_comm_toolchains/dbgsend.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "messages/catalogue.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "remote/tconnectionsocket.h"

#include <QDirIterator>
#include <QFileInfo>
#include <climits>
#include <string>

using namespace DAP;

// The thread is created here and deleted in the destructor; its end goes straight to the
// controller's finish step.
DebugServerDelegate::DebugServerDelegate(tDAPProtocol* controller, BreakpointHandler* handler)
    : controller_(controller), thread_(new TDebuggerThread()), breakpointHandler_(handler) {
    connect(thread_, &TDebuggerThread::dbgMessageReceived, this,
            &DebugServerDelegate::MessageReceived);
    connect(thread_, &TDebuggerThread::dbgEnd, controller_, &tDAPProtocol::debuggerFinish);
}

// Only a connected thread is asked to quit, and it gets 10 ms before its object is deleted.
DebugServerDelegate::~DebugServerDelegate() {
    if (thread_->GetState() == TDebuggerThread::STATE_CONNECTED) {
        thread_->quit();
        platform::SleepMs(10);
    }
    delete thread_;
}

// Every message is taken as a TReceiveMessage.
void DebugServerDelegate::MessageReceived(TMessage* msgrcv) {
    auto* message = static_cast<TReceiveMessage*>(msgrcv);
    const uint16_t code = message->GetCode();
    if (breakpointHandler_->IsDirty() && code != MESSAGE_YB_DBGSETINFO::CODE)
        breakpointHandler_->SendBreakpoints(thread_);
    switch (code) {
    // After configurationDone_ the idle notice is released at once; before it, the notice is
    // marked handled and kept in pendingIdle_.
    case MESSAGE_YB_DBGIDLE::CODE:
        started_ = true;
        if (configurationDone_) {
            message->ClearPending();
        } else {
            message->SetHandled(true);
            pendingIdle_ = message;
        }
        break;
    case MESSAGE_YB_DBGEXCEPTION::CODE:
        started_ = true;
        // Read and dropped: this handler reports no exception and ends nothing.
        ExceptionText(static_cast<MESSAGE_YB_DBGEXCEPTION*>(message)->details);
        break;
    case MESSAGE_YB_DBGGETACTION::CODE:
        GetActionReceived(static_cast<MESSAGE_YB_DBGGETACTION*>(message));
        break;
    // setInfoValue_ is the handle that CleanupServer later sends to the server.
    case MESSAGE_YB_DBGSETINFO::CODE: {
        auto* info = static_cast<MESSAGE_YB_DBGSETINFO*>(message);
        thread_->SetSessionChannel(info->GetChannel());
        setInfoValue_ = info->handle;
        info->accepted = true;
        info->ClearPending();
        break;
    }
    default:
        // Neither answered nor released here.
        LOG_F(INFO, "EVENTO NAO TRATADO. Evento: %s \n", std::to_string(code).c_str());
        break;
    }
}

// pendingGetAction_ is set first, and answerNow clears it, so only a get-action left unanswered
// stays pending. A source of exactly that name is answered '4' before anything is logged.
void DebugServerDelegate::GetActionReceived(MESSAGE_YB_DBGGETACTION* message) {
    pendingGetAction_ = message;
    const auto answerNow = [&](char letter) {
        message->action = letter;
        pendingGetAction_ = nullptr;
        message->ClearPending();
    };
    if (message->source == "KQLIB240.NXS") {
        answerNow('4');
        return;
    }
    const QString source = QString::fromLocal8Bit(message->source.c_str());
    LOG_F(INFO, "GETACTION RECEBIDO: %s - %s\n", message->source.c_str(),
          std::to_string(message->line).c_str());
    // FindSource returns the name unchanged when it finds no file, so equality means not found.
    // For example, "A.PRW" with no known path gives back "A.PRW" and repeats lastAction_. The log
    // shows 'N' when lastAction_ is zero, but the answer still sends lastAction_ itself.
    if (ignoreFiles_ && FindSource(source) == source) {
        LOG_F(INFO, "Arquivo %s não encontrado. Executando ultima ação: %c",
              message->source.c_str(), lastAction_ != 0 ? lastAction_ : 'N');
        answerNow(lastAction_);
        return;
    }
    Events::StoppedEvent event;
    event.body.reason = QStringLiteral("step");
    event.body.threadId = tDAPProtocol::kThreadId;
    event.body.allThreadsStopped = true;
    event.body.preserveFocusHint = false;
    if (lastAction_ == '4' && !breakpointHandler_->CheckBreakpoint(thread_, message, &event, '4')) {
        answerNow('4');
        return;
    }
    // Kept for an answer that this handler never gives; its stop is not shown.
    message->SetHandled(true);
}

// Lookup order: names already missed (exact case), the handler's map under the upper-case key,
// then the cache or a folder walk. In the walk, the first folder with a hit wins and the path is
// remembered in the map. The miss list keeps the name's own case, so "a.prw" and "A.PRW" are each
// walked once.
QString DebugServerDelegate::FindSource(const QString& name) {
    if (namesNotFound_.contains(name)) return name;
    const QString key = name.toUpper();
    const QMap<QString, QString>& known = breakpointHandler_->GetFileMap();
    const auto mapped = known.find(key);
    if (mapped != known.end()) return mapped.value();
    if (wsCacheMode_) {
        const auto cached = fileCache_.constFind(key);
        if (cached != fileCache_.constEnd()) return cached.value();
    } else {
        LOG_F(INFO,
              "Searching file (%s) in workspace folder(s) (may take a long time to find if "
              "folder(s) has a lot of files/subfolders)",
              name.toLocal8Bit().constData());
        for (const QString& folder : wsFolders_) {
            // Symbolic links are not followed: a link back up would never end the walk.
            QDirIterator it(ToQtFileName(folder), QStringList{name},
                            QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            if (it.hasNext()) {
                const QString path = it.next();
                breakpointHandler_->RememberFile(QFileInfo(path).fileName().toUpper(), path);
                return path;
            }
        }
    }
    namesNotFound_.append(name);
    return name;
}

// Without a connection nothing is sent.
void DebugServerDelegate::CleanupServer() {
    TConnectionSocket* connection = thread_->GetConnection();
    if (connection == nullptr) return;
    // With the session's TLS flag: a server that speaks TLS on its port refuses a plain
    // connection.
    SendServerCleanup(connection->GetAddress(), connection->GetPort(), thread_->GetSecure(),
                      thread_->GetBuild(), setInfoValue_);
}

// The disconnect's returned message is deleted at once. After quit, a 1000 ms wait is tried first,
// then a wait with the largest timeout.
void DebugServerDelegate::Finish() {
    TConnectionSocket* connection = thread_->GetConnection();
    if (connection == nullptr) return;
    delete SendDbgDisconnect(thread_);
    connection->SetQuit(true);
    thread_->quit();
    // Never terminated: the quit flag and the socket's shutdown end it.
    if (!thread_->Stop(1000)) thread_->Stop(ULONG_MAX);
}
