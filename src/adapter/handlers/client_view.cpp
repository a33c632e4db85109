/*
 * Turns the server's and a recording's positions into what the client is shown. Line and
 * ServerLine convert between the two line counts, and Column fixes every frame at the first
 * column. Frame puts those together with a path looked up in the workspace. StopOf builds a stop
 * of the session's one thread.
 */
#include "adapter/handlers/client_view.h"

#include <algorithm>
#include <limits>
#include <utility>

ClientView::ClientView(bool linesStartAt1, bool columnsStartAt1,
                       std::function<QString(const QString& name)> findSource)
    : linesStartAt1_(linesStartAt1), columnsStartAt1_(columnsStartAt1),
      findSource_(std::move(findSource)) {}

int ClientView::Line(int line) const {
    const int from1 = std::max(line, 1);
    return linesStartAt1_ ? from1 : from1 - 1;
}

int ClientView::ServerLine(int clientLine) const {
    // A client's line may be INT_MAX, a line no source has: it stays one.
    if (linesStartAt1_ || clientLine == std::numeric_limits<int>::max()) return clientLine;
    return clientLine + 1;
}

int ClientView::Column() const {
    return columnsStartAt1_ ? 1 : 0;
}

DAP::StackFrame ClientView::Frame(int id, const QString& function, const QString& source,
                                  int line) const {
    DAP::StackFrame frame;
    frame.id = id;
    frame.name = function;
    frame.source.name = source;
    // Without a lookup function the path is the source name as given.
    frame.source.path = findSource_ ? findSource_(source) : source;
    frame.source.adapterData = QStringLiteral("nexal-adapter-data");
    frame.line = Line(line);
    frame.column = Column();
    return frame;
}

DAP::Events::StoppedEvent::Body StopOf(const QString& reason, const QString& description) {
    DAP::Events::StoppedEvent::Body body;
    body.reason = reason;
    body.description = description;
    body.threadId = kSessionThreadId;
    body.allThreadsStopped = true;
    return body;
}
