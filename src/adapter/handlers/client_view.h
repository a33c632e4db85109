// What a client is shown of a session, whichever kind it is: the one thread it sees, lines and
// columns counted as it counts them (initialize's linesStartAt1 and columnsStartAt1), a stack
// frame with its source found in the workspace, and a stop. A live session and a replay both
// show their frames and stops through here, so that the client cannot tell them apart.
#pragma once

#include "adapter/dap/bodies.h"
#include "adapter/dap/events.h"

#include <QString>
#include <functional>

// The one thread a client is shown ("Thread 1"): the server's channel is the session's business.
inline constexpr int kSessionThreadId = 1;

class ClientView {
public:
    // The protocol's default: lines and columns from 1.
    ClientView() = default;
    ClientView(bool linesStartAt1, bool columnsStartAt1,
               std::function<QString(const QString& name)> findSource);

    // A server's or recording's line (counted from 1) as the client counts it. A line that is
    // not known (0) is still one the client can show: the first.
    int Line(int line) const;
    // A client's line as the server counts it.
    int ServerLine(int clientLine) const;
    // The column of every frame: the first.
    int Column() const;

    // A frame at a line of a source the server or the recording names by file name; its path is
    // the workspace's file of that name (the name itself when there is none).
    DAP::StackFrame Frame(int id, const QString& function, const QString& source, int line) const;

private:
    bool linesStartAt1_ = true;
    bool columnsStartAt1_ = true;
    std::function<QString(const QString& name)> findSource_;
};

// A stop of the session's thread, with all threads stopped.
DAP::Events::StoppedEvent::Body StopOf(const QString& reason,
                                       const QString& description = QString());
