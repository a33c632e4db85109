#include "adapter/handlers/breakpoint_handler.h"

#include "adapter/dap/events.h"
#include "adapter/handlers/qt_file_names.h"
#include "lib_comm_toolchains/dbgsend.h"

#include <QFileInfo>
#include <QTextCodec>
#include <memory>

BreakpointHandler::BreakpointHandler(tDAPMsg* msg) : dapMsg(msg) {}

BreakpointHandler::~BreakpointHandler() = default;

QByteArray BreakpointHandler::SourceKey(const QString& name) {
    // The server's code page, so that a name with characters such as the euro sign reaches the
    // server whole; a character it cannot hold becomes '?', never a byte that ends the text.
    QByteArray key = QTextCodec::codecForLocale()->fromUnicode(name);
    for (char& byte : key) {
        if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
    }
    return key;
}

void BreakpointHandler::setBreakpoints(DAP::Requests::SetBreakpointsRequest* request,
                                       DAP::Responses::setBreakpointsResponse* response) {
    const DAP::SetBreakpointsArguments& arguments = request->arguments;
    if (!dirty) {
        pendingAdd.clear();
        pendingRemove.clear();
    }
    currentKey = SourceKey(arguments.source.name);

    QList<DAP::SourceBreakpoint> old;
    if (activeBreakpoints.contains(currentKey)) {
        old = activeBreakpoints.value(currentKey);
    } else {
        const QFileInfo file(arguments.source.path);
        fileMap[file.fileName().toUpper()] =
            FromQtFileName(QFileInfo(ToQtFileName(arguments.source.path)).absoluteFilePath());
    }

    QList<DAP::SourceBreakpoint> current;
    for (const DAP::SourceBreakpoint& entry : arguments.breakpoints) {
        int found = -1;
        for (int i = 0; i < old.size(); ++i) {
            if (old[i].line == entry.line) {
                found = i;
                break;
            }
        }
        if (found >= 0) {
            DAP::SourceBreakpoint record = old.takeAt(found);
            record.condition = entry.condition;
            record.hitCondition = entry.hitCondition;
            record.logMessage = entry.logMessage;
            record.hitCount = 0;
            record.hitOperator = 0;
            record.hitTarget = 0;
            current.append(record);
        } else {
            DAP::SourceBreakpoint record;
            record.line = entry.line;
            record.column = entry.column;
            record.condition = entry.condition;
            record.hitCondition = entry.hitCondition;
            record.logMessage = entry.logMessage;
            pendingAdd[currentKey].append(record);
            current.append(record);
            dirty = true;
        }
        DAP::Breakpoint breakpoint;
        breakpoint.id = 0;
        breakpoint.verified = true;
        breakpoint.source = arguments.source;
        breakpoint.line = entry.line;
        breakpoint.column = entry.column;
        response->body.breakpoints.append(breakpoint);
    }
    if (!old.isEmpty()) {
        pendingRemove[currentKey].append(old);
        dirty = true;
    }
    activeBreakpoints[currentKey] = current;
}

void BreakpointHandler::setFunctionBreakpoints(
    DAP::Requests::SetFunctionBreakpoints* request,
    DAP::Responses::SetFunctionBreakpointsResponse* response) {
    for (int i = 0; i < request->arguments.breakpoints.size(); ++i) {
        DAP::Breakpoint breakpoint;
        breakpoint.id = 0;
        breakpoint.verified = true;
        response->body.breakpoints.append(breakpoint);
    }
}

void BreakpointHandler::SendBreakpoints(TDebuggerThread* thread) {
    const auto send = [thread](const BreakpointMap& map, bool set) {
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            for (const DAP::SourceBreakpoint& record : it.value()) {
                // A failed send is not retried; the answer carries no fields.
                std::unique_ptr<MESSAGE_YB_DBGSETBREAK> answer(
                    SendDbgSetBreak(thread, set, tString(it.key().constData()), record.line, ""));
            }
        }
    };
    send(pendingAdd, true);
    pendingAdd.clear();
    send(pendingRemove, false);
    pendingRemove.clear();
    dirty = false;
}

DAP::SourceBreakpoint* BreakpointHandler::FindBreakpoint(const QString& sourceName, int line) {
    auto it = activeBreakpoints.find(SourceKey(sourceName));
    if (it == activeBreakpoints.end()) return nullptr;
    for (DAP::SourceBreakpoint& record : *it) {
        if (record.line == line) return &record;
    }
    return nullptr;
}

bool BreakpointHandler::CheckBreakpoint(TDebuggerThread* /*thread*/,
                                        MESSAGE_YB_DBGGETACTION* getAction,
                                        DAP::Events::StoppedEvent* event, char /*action*/) {
    eventSeq = event->seq;
    event->body.text.clear();
    event->body.reason.clear();
    event->body.description.clear();
    stop = false;
    handled = false;
    const DAP::SourceBreakpoint* record =
        FindBreakpoint(QString::fromLocal8Bit(getAction->source.c_str()), getAction->line);
    if (record == nullptr) return false;
    stop = true;
    event->body.reason = QStringLiteral("breakpoint");
    return stop;
}
