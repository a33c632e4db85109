// threads and stackTrace: the one thread the client sees, and the session's stack.
#include "adapter/controller/dap_protocol.h"

using namespace DAP;

ReplyOf<Command::Threads> tDAPProtocol::OnThreads(const ThreadsArguments& /*arguments*/) {
    ReplyOf<Command::Threads> reply;
    Thread thread;
    thread.id = kThreadId;
    thread.name = QStringLiteral("Thread 1");
    reply.body.threads.append(thread);
    return reply;
}

ReplyOf<Command::StackTrace> tDAPProtocol::OnStackTrace(const StackTraceArguments& arguments) {
    return session_->stackTrace(arguments);
}
