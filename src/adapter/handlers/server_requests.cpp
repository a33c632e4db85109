/*
 * Sends the evaluate and variable-list messages to the server through the debugger thread, picking
 * each message's form from the server's type and build, and copies texts between QByteArray and
 * tString with explicit lengths. EvaluateOnServer fills an EvalAnswer from whichever reply came;
 * RequestEnv gives an EnvReply that owns the reply, so its stream stays readable while the
 * EnvReply lives.
 */
#include "adapter/handlers/server_requests.h"

#include "lib_comm_toolchains/dbgsend.h"
#include "lib_comm_toolchains/terminal_thread.h"

namespace {

tString ToServer(const QByteArray& text) {
    return tString(text.constData(), text.size());
}

QByteArray FromServer(const tString& text) {
    return QByteArray(text.c_str(), text.Length());
}

} // namespace

bool FallsUnder4GLRule(const TDebuggerThread* thread) {
    // Build stamps are fixed-width digit texts, so the text order is the time order.
    return thread != nullptr && thread->GetServerType() == 2 &&
           thread->GetBuild() > std::string("20131227104539");
}

// Unlike evaluation, listing ignores the build: a type 2 server with an older build lists in the
// 4GL form yet evaluates with the older message.
bool ListsWithGetEnv4GL(const TDebuggerThread* thread) {
    return thread != nullptr && thread->GetServerType() == 2;
}

bool EvaluateOnServer(TDebuggerThread* thread, const QByteArray& expression, EvalAnswer* answer) {
    if (FallsUnder4GLRule(thread)) {
        std::unique_ptr<MESSAGE_YB_DBGEVAL4GL> reply(SendDbgEval4GL(thread, ToServer(expression)));
        if (!reply) return false;
        answer->type = FromServer(reply->type);
        answer->value = FromServer(reply->value);
        return true;
    }
    std::unique_ptr<MESSAGE_YB_DBGEVAL> reply(SendDbgEval(thread, ToServer(expression)));
    if (!reply) return false;
    // A zero type letter gives an empty type text, not a one-byte text.
    answer->type = reply->type == '\0' ? QByteArray() : QByteArray(1, reply->type);
    answer->value = FromServer(reply->value);
    return true;
}

EnvReply::EnvReply() = default;
EnvReply::EnvReply(EnvReply&&) noexcept = default;
EnvReply::~EnvReply() = default;

bool EnvReply::Answered() const {
    return old_ != nullptr || new_ != nullptr;
}

TMemoryStream& EnvReply::Stream() {
    // Precondition: Answered(); the 4GL reply is read when present.
    return new_ ? new_->result : old_->result;
}

EnvReply RequestEnv(TDebuggerThread* thread, ScopeKind kind, int frameId, const QByteArray* name) {
    EnvReply reply;
    tStringList names;
    if (name != nullptr) names.Add(ToServer(*name).c_str());
    reply.layout4GL_ = ListsWithGetEnv4GL(thread);
    if (reply.layout4GL_) {
        reply.new_.reset(SendDbgGetEnv4GL(thread, Letter(kind), frameId, names));
    } else {
        reply.old_.reset(SendDbgGetEnv(thread, Letter(kind), frameId, names));
    }
    return reply;
}
