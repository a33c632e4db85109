// threads and stackTrace (a replay's stack from its handler).
#include "adapter/controller/dap_protocol.h"
#include "adapter/handlers/stack_pages.h"
#include "lib_comm_toolchains/dbgsend.h"

#include <algorithm>
#include <memory>
#include <vector>

using namespace DAP;

int tDAPProtocol::ClientLine(int serverLine) const {
    // A line the server does not know (0) is still a line the client can show: the first.
    const int line = std::max(serverLine, 1);
    return linesStartAt1_ ? line : line - 1;
}

ReplyOf<Command::Threads> tDAPProtocol::OnThreads(const ThreadsArguments& /*arguments*/) {
    ReplyOf<Command::Threads> reply;
    Thread thread;
    thread.id = kThreadId;
    thread.name = QStringLiteral("Thread 1");
    reply.body.threads.append(thread);
    return reply;
}

ReplyOf<Command::StackTrace> tDAPProtocol::OnStackTrace(const StackTraceArguments& arguments) {
    ReplyOf<Command::StackTrace> reply;
    if (replay_) return replay_->stackTrace(arguments);
    if (!stopped_) return reply;
    std::unique_ptr<MESSAGE_YB_DBGSTACK> answer(SendDbgStack(debugger_));
    if (!answer) return Fail(QStringLiteral("The server did not answer the stack request."));
    int total = 0;
    std::vector<StackReplyFrame> frames;
    // Only the frames up to the page's last are read; the page needs the count first.
    TMemoryStream& stream = answer->stack;
    const uint32_t start = stream.GetPosition();
    if (ReadStackReply(stream, 0, &total, &frames)) {
        const FramePage page = SelectFrames(total, arguments.startFrame, arguments.levels);
        stream.Seek(start);
        ReadStackReply(stream, page.last, &total, &frames);
        for (int i = page.first; i <= page.last && i <= static_cast<int>(frames.size()); ++i) {
            const StackReplyFrame& f = frames[static_cast<size_t>(i - 1)];
            StackFrame frame;
            frame.id = total - i;
            frame.name = QString::fromLocal8Bit(f.function.c_str());
            frame.source.name = QString::fromLocal8Bit(f.source.c_str());
            frame.source.path = FindSourceFile(frame.source.name);
            frame.source.adapterData = QStringLiteral("nexal-adapter-data");
            frame.line = ClientLine(f.line);
            frame.column = ClientColumn();
            reply.body.stackFrames.append(frame);
        }
    }
    reply.body.totalFrames = total;
    totalFrames_ = total;
    return reply;
}
