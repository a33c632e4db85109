/*
 * Keeps the editor's source breakpoints per source, keyed by an uppercased server-code-page name,
 * and turns each setBreakpoints request into pending additions and removals that SendBreakpoints
 * later pushes to the server. When the server reports a stop, CheckBreakpoint finds the breakpoint
 * at that source and line. Through EvaluateCondition, CheckHitCount and LogPoint it then decides
 * whether the program halts. The members stop and handled carry that decision between them, and
 * every path that does not halt releases the get action so the program runs on. Lines are stored
 * in the server's numbering and converted with ServerLine and ClientLine.
 */
#include "adapter/handlers/breakpoint_handler.h"

#include "adapter/dap/dap_msg.h"
#include "adapter/dap/events.h"
#include "adapter/dap/reply.h"
#include "adapter/handlers/get_action.h"
#include "adapter/handlers/hit_condition.h"
#include "adapter/handlers/qt_file_names.h"
#include "adapter/handlers/server_requests.h"
#include "lib_comm_toolchains/dbgsend.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTextCodec>
#include <algorithm>
#include <limits>
#include <memory>

namespace {

// The levels of the IDE's log events.
constexpr int kLogError = 'E';

} // namespace

BreakpointHandler::BreakpointHandler(tDAPMsg* msg) : dapMsg(msg) {}

BreakpointHandler::~BreakpointHandler() = default;

QByteArray BreakpointHandler::SourceKey(const QString& name) {
    // The server's code page, so that a name with characters such as the euro sign reaches the
    // server whole; a character it cannot hold becomes '?', never a byte that ends the text.
    QByteArray key = QTextCodec::codecForLocale()->fromUnicode(name);
    // Only ASCII letters are raised, so "main.prg" and "Main.PRG" share one list; bytes of other
    // characters stay as the code page gives them.
    for (char& byte : key) {
        if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
    }
    return key;
}

DAP::Responses::setBreakpointsResponse::Body
BreakpointHandler::setBreakpoints(const DAP::SetBreakpointsArguments& arguments) {
    DAP::Responses::setBreakpointsResponse::Body body;
    // While dirty, earlier requests' changes are still unsent and keep accumulating; once
    // SendBreakpoints has run, the next request starts from empty lists.
    if (!dirty) {
        pendingAdd.clear();
        pendingRemove.clear();
    }
    currentKey = SourceKey(arguments.source.name);

    QList<DAP::SourceBreakpoint> old;
    // fileMap is filled only the first time a source is seen, mapping its uppercased file name to
    // the absolute path.
    if (activeBreakpoints.contains(currentKey)) {
        old = activeBreakpoints.value(currentKey);
    } else {
        const QFileInfo file(arguments.source.path);
        fileMap[file.fileName().toUpper()] =
            FromQtFileName(QFileInfo(ToQtFileName(arguments.source.path)).absoluteFilePath());
    }

    sources[currentKey] = arguments.source;

    QList<DAP::SourceBreakpoint> current;
    for (const DAP::SourceBreakpoint& entry : arguments.breakpoints) {
        // Matching against old is done in server lines, and each old record is taken by at most
        // one entry; records still in old after the loop are the ones the editor dropped.
        const int line = ServerLine(entry.line);
        int found = -1;
        for (int i = 0; i < old.size(); ++i) {
            if (old[i].line == line) {
                found = i;
                break;
            }
        }
        if (found >= 0) {
            // A kept breakpoint keeps its id and verification and is not sent again, but its hit
            // count restarts at 0 under the possibly new hit condition.
            DAP::SourceBreakpoint record = old.takeAt(found);
            record.condition = entry.condition;
            record.hitCondition = entry.hitCondition;
            record.logMessage = entry.logMessage;
            record.hitCount = 0;
            record.hitOperator = HIT_EQUAL;
            record.hitTarget = 0;
            ParseHitCondition(record);
            current.append(record);
        } else {
            DAP::SourceBreakpoint record;
            // Ids come from lastId, raised before each use, so no two records made by this handler
            // share one.
            record.id = ++lastId;
            record.line = line;
            record.column = entry.column;
            record.condition = entry.condition;
            record.hitCondition = entry.hitCondition;
            record.logMessage = entry.logMessage;
            if (!record.hitCondition.isEmpty()) ParseHitCondition(record);
            pendingAdd[currentKey].append(record);
            current.append(record);
            dirty = true;
        }
        // The answer echoes the editor's own line and column, not the server line stored in the
        // record.
        const DAP::SourceBreakpoint& kept = current.last();
        DAP::Breakpoint breakpoint;
        breakpoint.id = kept.id;
        breakpoint.verified = kept.verified;
        breakpoint.message = kept.message;
        breakpoint.source = arguments.source;
        breakpoint.line = entry.line;
        breakpoint.column = entry.column;
        body.breakpoints.append(breakpoint);
    }
    // Leftovers are queued for removal on the server, and the stored list for the source is
    // replaced whole.
    if (!old.isEmpty()) {
        pendingRemove[currentKey].append(old);
        dirty = true;
    }
    activeBreakpoints[currentKey] = current;
    return body;
}

DAP::Responses::SetFunctionBreakpointsResponse::Body
BreakpointHandler::setFunctionBreakpoints(const DAP::SetFunctionBreakpointsArguments& arguments) {
    DAP::Responses::SetFunctionBreakpointsResponse::Body body;
    // They take no effect, and the client is told so.
    for (int i = 0; i < arguments.breakpoints.size(); ++i) {
        DAP::Breakpoint breakpoint;
        breakpoint.id = 0;
        breakpoint.verified = false;
        breakpoint.message = QStringLiteral("Function breakpoints are not supported.");
        body.breakpoints.append(breakpoint);
    }
    return body;
}

void BreakpointHandler::SendBreakpoints(TDebuggerThread* thread) {
    // Each record becomes one set or clear request for its source key and server line. Only a
    // refused set marks the breakpoint unverified; a failed clear is dropped.
    const auto send = [this, thread](const BreakpointMap& map, bool set) {
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            for (const DAP::SourceBreakpoint& record : it.value()) {
                // A failed send is not retried; the answer carries no fields.
                std::unique_ptr<MESSAGE_YB_DBGSETBREAK> answer(
                    SendDbgSetBreak(thread, set, tString(it.key().constData()), record.line, ""));
                if (!answer && set) Refused(it.key(), record.id);
            }
        }
    };
    // Taken out first: a refusal's event may let a setBreakpoints in, which starts new lists.
    const BreakpointMap adds = std::move(pendingAdd);
    const BreakpointMap removes = std::move(pendingRemove);
    // A moved-from map is only guaranteed valid, so both are cleared to start empty. dirty goes
    // false before sending, so a request arriving meanwhile begins new lists.
    pendingAdd.clear();
    pendingRemove.clear();
    dirty = false;
    // Additions are sent first, then removals.
    send(adds, true);
    send(removes, false);
}

void BreakpointHandler::Refused(const QByteArray& key, int id) {
    Unverified(key, id, QStringLiteral("The server did not take this breakpoint."));
}

void BreakpointHandler::Unverified(const QByteArray& key, int id, const QString& reason) {
    auto list = activeBreakpoints.find(key);
    // An unknown source or id changes nothing and sends no event.
    if (list == activeBreakpoints.end()) return;
    for (DAP::SourceBreakpoint& record : *list) {
        if (record.id != id) continue;
        record.verified = false;
        record.message = reason;
        DAP::Events::BreakpointEvent event;
        event.body.reason = QStringLiteral("changed");
        event.body.breakpoint.id = record.id;
        event.body.breakpoint.verified = false;
        event.body.breakpoint.message = record.message;
        event.body.breakpoint.source = sources.value(key);
        // The event gives the line in the client's numbering, converted back from the stored
        // server line.
        event.body.breakpoint.line = ClientLine(record.line);
        event.body.breakpoint.column = record.column;
        if (dapMsg != nullptr) {
            QJsonObject json;
            event.toJson(json);
            dapMsg->SendMessage(json);
        }
        return;
    }
}

int BreakpointHandler::ServerLine(int clientLine) const {
    // With 0-based client lines each line is raised by one; INT_MAX is passed through unchanged,
    // because adding one would overflow.
    if (linesStartAt1 || clientLine == std::numeric_limits<int>::max()) return clientLine;
    return clientLine + 1;
}

int BreakpointHandler::ClientLine(int serverLine) const {
    // A line the server does not know (0) is still one the client can show: the first.
    const int line = std::max(serverLine, 1);
    return linesStartAt1 ? line : line - 1;
}

DAP::SourceBreakpoint* BreakpointHandler::FindBreakpoint(const QString& sourceName, int line) {
    auto it = activeBreakpoints.find(SourceKey(sourceName));
    if (it == activeBreakpoints.end()) return nullptr;
    for (DAP::SourceBreakpoint& record : *it) {
        // Breakpoints are matched by server line only, and the first record on the line is
        // returned.
        if (record.line == line) return &record;
    }
    return nullptr;
}

bool BreakpointHandler::CheckBreakpoint(TDebuggerThread* thread, MESSAGE_YB_DBGGETACTION* getAction,
                                        DAP::Events::StoppedEvent* event) {
    event->body.text.clear();
    event->body.reason.clear();
    event->body.description.clear();
    // stop and handled are reset on each call because the three checks below communicate through
    // them.
    stop = false;
    handled = false;
    const QString source = QString::fromLocal8Bit(getAction->source.c_str());
    const int line = getAction->line;
    const DAP::SourceBreakpoint* found = FindBreakpoint(source, line);
    if (found == nullptr) {
        // A stop where no breakpoint is set is released to run on at once, and false tells the
        // caller not to halt.
        ReleaseGetAction(getAction, Action::Run);
        return false;
    }
    // The evaluations wait for the server, and a setBreakpoints handled meanwhile replaces the
    // source's list: they work on a copy, and the count is kept in the list as it is then.
    const DAP::SourceBreakpoint record = *found;
    // A breakpoint with no condition, hit condition or log message halts with reason "breakpoint".
    stop = true;
    event->body.reason = QStringLiteral("breakpoint");

    EvaluateCondition(thread, record, event);
    // The checks are exclusive, in this order. A condition, when present, decides alone: the hit
    // count is not raised and no log message is written. Without a condition the hit count
    // decides, and a log point is reached only when neither ran. Each path that ends with stop
    // false releases the action once.
    if (handled && !stop) ReleaseGetAction(getAction, Action::Run);
    if (!handled) {
        // The count goes into the stored record, looked up again, so it carries over to the next
        // hit; when the source's list was replaced meanwhile and the line is gone, nothing is
        // counted.
        if (DAP::SourceBreakpoint* counted = FindBreakpoint(source, line)) {
            CheckHitCount(*counted, event);
        }
        if (!stop) ReleaseGetAction(getAction, Action::Run);
    }
    if (!handled) {
        LogPoint(thread, getAction, record, event);
        if (!stop) ReleaseGetAction(getAction, Action::Run);
    }
    return stop;
}

void BreakpointHandler::EvaluateCondition(TDebuggerThread* thread,
                                          const DAP::SourceBreakpoint& record,
                                          DAP::Events::StoppedEvent* event) {
    if (record.condition.isEmpty()) return;
    QByteArray condition = record.condition.toLocal8Bit();
    // Each "::" in the condition becomes "self:" before the text goes to the server.
    condition.replace("::", "self:");
    EvalAnswer answer;
    // A failed evaluation halts with reason exception rather than running past the breakpoint.
    if (!EvaluateOnServer(thread, condition, &answer)) {
        stop = true;
        event->body.reason = QStringLiteral("exception");
        event->body.description = QStringLiteral("Avaliação da expressão condicional falhou.");
    } else if (answer.type == "L") {
        stop = answer.value != ".F.";
        if (stop) {
            event->body.reason = QStringLiteral("pause");
            event->body.description = QStringLiteral("Parada efetuada por condição satisfeita.");
        }
    } else {
        // A non-logical answer also halts with reason exception, and is reported in the IDE's log
        // at the error level.
        stop = true;
        event->body.reason = QStringLiteral("exception");
        event->body.description = QStringLiteral("Retorno da expressão não é um valor lógico.");
        if (dapMsg != nullptr) {
            // The expression as the editor gave it, plain on its line.
            dapMsg->SendLog(kLogError, event->body.description + QStringLiteral("\nExpression: ") +
                                           DAP::PlainWords(record.condition));
        }
    }
    // handled is set on every evaluated condition, which keeps CheckHitCount and LogPoint from
    // running for this stop.
    handled = true;
}

void BreakpointHandler::CheckHitCount(DAP::SourceBreakpoint& record,
                                      DAP::Events::StoppedEvent* event) {
    if (record.hitCondition.isEmpty()) return;
    // The count rises before the test, so the first hit is compared as 1.
    record.hitCount += 1;
    stop = HitConditionMet(record);
    if (stop) {
        event->body.description =
            QStringLiteral("Parada efetuada por número de passagens satisfeita.");
    }
    // The reason stays "breakpoint" as CheckBreakpoint set it; only the description changes.
    handled = true;
}

void BreakpointHandler::LogPoint(TDebuggerThread* thread, MESSAGE_YB_DBGGETACTION* getAction,
                                 const DAP::SourceBreakpoint& record,
                                 DAP::Events::StoppedEvent* event) {
    if (record.logMessage.isEmpty()) return;
    // Placeholders are one or more word characters in braces, as {nVal}; other braced text is left
    // alone.
    static const QRegularExpression placeholder(QStringLiteral("\\{(\\w+)\\}"),
                                                QRegularExpression::CaseInsensitiveOption);
    QByteArray text = record.logMessage.toLocal8Bit();
    QRegularExpressionMatchIterator matches = placeholder.globalMatch(record.logMessage);
    while (matches.hasNext()) {
        // The captured name is evaluated as written: for "total {n}" with n answering 5, the text
        // becomes "total {5}".
        const QByteArray name = matches.next().captured(1).toLocal8Bit();
        EvalAnswer answer;
        // Without an answer the rest of the placeholders stay as written.
        if (!EvaluateOnServer(thread, name, &answer)) break;
        // The braces stay around the value.
        text.replace("{" + name + "}", "{" + answer.value + "}");
    }
    // The event is filled with the expanded text as SOURCE(LINE) TEXT, though a log point never
    // halts.
    event->body.reason = QStringLiteral("data breakpoint");
    event->body.description =
        QStringLiteral("%1(%2) %3")
            .arg(QString::fromLocal8Bit(getAction->source.c_str()),
                 QString::number(getAction->line), QString::fromLocal8Bit(text));
    // The same text twice in a row is written once.
    if (event->body.description != lastLog) {
        // lastLog is updated whether or not a channel exists, so a repeat stays suppressed either
        // way.
        if (dapMsg != nullptr) {
            dapMsg->SendLogPoint(
                event->body.description,
                sources.value(SourceKey(QString::fromLocal8Bit(getAction->source.c_str()))),
                ClientLine(getAction->line));
        }
        lastLog = event->body.description;
    }
    // Clearing stop makes CheckBreakpoint release the action, so a log point always runs on.
    stop = false;
}
