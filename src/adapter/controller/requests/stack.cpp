// threads and stackTrace.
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

void tDAPProtocol::OnThreads(Request& request) {
    Responses::ThreadsResponse response;
    Thread thread;
    thread.id = kThreadId;
    thread.name = QStringLiteral("Thread 1");
    response.body.threads.append(thread);
    response.success = true;
    Answer(request, response);
}

void tDAPProtocol::OnStackTrace(Request& request) {
    const StackTraceArguments& arguments =
        static_cast<Requests::StackTraceRequest&>(request).arguments;
    Responses::StackTraceResponse response;
    response.success = true;
    if (!stopped_) {
        Answer(request, response);
        return;
    }
    std::unique_ptr<MESSAGE_YB_DBGSTACK> reply(SendDbgStack(debugger_));
    if (!reply) {
        response.success = false;
        response.message = QStringLiteral("The server did not answer the stack request.");
        Answer(request, response);
        return;
    }
    int total = 0;
    std::vector<StackReplyFrame> frames;
    // Only the frames up to the page's last are read; the page needs the count first.
    TMemoryStream& stream = reply->stack;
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
            response.body.stackFrames.append(frame);
        }
    }
    response.body.totalFrames = total;
    totalFrames_ = total;
    Answer(request, response);
}
