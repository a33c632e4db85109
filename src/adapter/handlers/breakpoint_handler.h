// BreakpointHandler: keeps the IDE's breakpoints, one list per source, forwards additions and
// removals to the server (MESSAGE_YB_DBGSETBREAK) just before the controller handles the next
// server message, and decides whether a get-action that arrives while the program runs stops
// there.
//
// Each breakpoint gets an id of its own; one the server refuses or drops (its send finds no
// answer) is reported to the client as changed: not verified, with the reason. Lines reach the
// client as it counts them (SetLinesStartAt1); the server's count from 1.
//
// The server gets only the source key and the line; whether a stop is reported is decided here.
// A plain line breakpoint stops with reason "breakpoint". A condition, when there is one, decides
// alone (evaluated by the server); without one a hit condition decides (counted here, after
// continues only); without both a log point writes its message to the IDE and never stops.
#pragma once

#include "adapter/dap/arguments.h"
#include "adapter/dap/records.h"
#include "adapter/dap/responses.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class TDebuggerThread;
class tDAPMsg;
class MESSAGE_YB_DBGGETACTION;

namespace DAP::Events {
class StoppedEvent;
}

class BreakpointHandler : public QObject {
    Q_OBJECT

public:
    using BreakpointMap = QMap<QByteArray, QList<DAP::SourceBreakpoint>>;

    explicit BreakpointHandler(tDAPMsg* msg);
    ~BreakpointHandler() override;

    // Replaces the breakpoints of the request's source and gives the answer's; sends nothing.
    DAP::Responses::setBreakpointsResponse::Body
    setBreakpoints(const DAP::SetBreakpointsArguments& arguments);
    // The answer only: function breakpoints take no effect.
    DAP::Responses::SetFunctionBreakpointsResponse::Body
    setFunctionBreakpoints(const DAP::SetFunctionBreakpointsArguments& arguments);
    // Sends the pending additions (first) and removals, each waiting for its answer; clears
    // dirty.
    void SendBreakpoints(TDebuggerThread* thread);
    // True when the debugger stops at this get-action, which is then left unanswered; fills the
    // event's reason and description. False when the program runs on: a line without a
    // breakpoint, or one whose condition, hit condition or log point lets it pass; the
    // get-action has then been answered with a run and released. Only a get-action that comes
    // after a run is checked: after a step every line stops.
    bool CheckBreakpoint(TDebuggerThread* thread, MESSAGE_YB_DBGGETACTION* getAction,
                         DAP::Events::StoppedEvent* event);

    bool IsDirty() const { return dirty; }
    void SetDirty(bool value) { dirty = value; }
    // How the client counts lines: from 1 (the protocol's default) or from 0.
    void SetLinesStartAt1(bool value) { linesStartAt1 = value; }
    // Upper-cased file name to the absolute path of each source that received breakpoints.
    const QMap<QString, QString>& GetFileMap() const { return fileMap; }
    // Records where a source was found, under its upper-cased file name.
    void RememberFile(const QString& key, const QString& path) { fileMap.insert(key, path); }
    const BreakpointMap& ActiveBreakpoints() const { return activeBreakpoints; }
    // The client's source of each key, as its last setBreakpoints named it.
    const QMap<QByteArray, DAP::Source>& Sources() const { return sources; }
    // The breakpoint (by source key and id) takes no effect, for the reason given; the client
    // hears of it as changed.
    void Unverified(const QByteArray& key, int id, const QString& reason);

    // The source's name as the server knows it: in the server's code page (the locale codec), a to
    // z in upper case.
    static QByteArray SourceKey(const QString& name);

private:
    // The first breakpoint of the source on the line, or null.
    DAP::SourceBreakpoint* FindBreakpoint(const QString& sourceName, int line);
    int ServerLine(int clientLine) const;
    int ClientLine(int serverLine) const;
    // The send of an added breakpoint found no answer: it is not verified, and the client hears.
    void Refused(const QByteArray& key, int id);
    // Each sets stop (and the event's texts) from the record's own rule; the first two also set
    // handled.
    void EvaluateCondition(TDebuggerThread* thread, const DAP::SourceBreakpoint& record,
                           DAP::Events::StoppedEvent* event);
    void CheckHitCount(DAP::SourceBreakpoint& record, DAP::Events::StoppedEvent* event);
    void LogPoint(TDebuggerThread* thread, MESSAGE_YB_DBGGETACTION* getAction,
                  const DAP::SourceBreakpoint& record, DAP::Events::StoppedEvent* event);

    bool dirty = false;
    QMap<QString, QString> fileMap;
    bool stop = false;
    bool handled = false;
    QByteArray currentKey;
    BreakpointMap activeBreakpoints;
    BreakpointMap pendingRemove;
    BreakpointMap pendingAdd;
    QString lastLog;
    tDAPMsg* dapMsg;
    bool linesStartAt1 = true;
    int lastId = 0;
    // The client's source of each key, as its last setBreakpoints named it.
    QMap<QByteArray, DAP::Source> sources;
};
