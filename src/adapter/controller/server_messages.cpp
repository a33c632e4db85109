// The server's debugger messages: session information, idle notice, get-action and exception
// report. Every one that waits for an answer and is kept here is marked handled, so that the
// connection does not answer it with empty fields when this slot returns.
#include "adapter/controller/dap_protocol.h"
#include "adapter/controller/exception_text.h"
#include "adapter/controller/slot_boundary.h"
#include "adapter/dap/events.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "messages/catalogue.h"
#include "platform/log.h"

using namespace DAP;

void tDAPProtocol::MessageReceived(TMessage* msgrcv) {
    if (CatchEscaped(
            "Server message failed", [&] { HandleServerMessage(msgrcv); }, nullptr)) {
        return;
    }
    // Nothing keeps a message whose handling failed: the connection answers it with its empty
    // fields and releases it, as it does a message that nobody handles.
    if (pendingGetAction_ == msgrcv) {
        pendingGetAction_ = nullptr;
        stopped_ = false;
    }
    if (pendingIdle_ == msgrcv) pendingIdle_ = nullptr;
    static_cast<TReceiveMessage*>(msgrcv)->SetHandled(false);
}

void tDAPProtocol::HandleServerMessage(TMessage* msgrcv) {
    auto* message = static_cast<TReceiveMessage*>(msgrcv);
    const uint16_t code = message->GetCode();
    if (breakpointHandler_->IsDirty() && code != MESSAGE_YB_DBGSETINFO::CODE &&
        debugger_ != nullptr) {
        breakpointHandler_->SendBreakpoints(debugger_);
    }
    switch (code) {
    case MESSAGE_YB_DBGIDLE::CODE:
        debuggeeStarted_ = true;
        if (configurationDone_) {
            message->ClearPending();
        } else {
            message->SetHandled(true);
            pendingIdle_ = message;
        }
        break;
    case MESSAGE_YB_DBGEXCEPTION::CODE:
        ExceptionReceived(static_cast<MESSAGE_YB_DBGEXCEPTION*>(message));
        break;
    case MESSAGE_YB_DBGGETACTION::CODE:
        GetActionReceived(static_cast<MESSAGE_YB_DBGGETACTION*>(message));
        break;
    case MESSAGE_YB_DBGSETINFO::CODE: {
        auto* info = static_cast<MESSAGE_YB_DBGSETINFO*>(message);
        if (debugger_ != nullptr) debugger_->SetSessionChannel(info->GetChannel());
        debugHandle_ = info->handle;
        info->accepted = true;
        info->ClearPending();
        break;
    }
    default:
        // Left to the connection, which answers a command that nobody kept with its empty fields.
        LOG_F(INFO, "EVENTO NAO TRATADO. Evento: %s \n", std::to_string(code).c_str());
        break;
    }
}

void tDAPProtocol::GetActionReceived(MESSAGE_YB_DBGGETACTION* message) {
    debuggeeStarted_ = true;
    pendingGetAction_ = message;
    const auto answerNow = [&](char letter) {
        message->action = letter;
        pendingGetAction_ = nullptr;
        stopped_ = false;
        message->ClearPending();
    };
    if (message->source == "KQLIB240.NXS") {
        answerNow('4');
        return;
    }
    const QString source = QString::fromLocal8Bit(message->source.c_str());
    LOG_F(INFO, "GETACTION RECEBIDO: %s - %s\n", message->source.c_str(),
          std::to_string(message->line).c_str());
    if (ignoreFiles_ && FindSourceFile(source) == source) {
        LOG_F(INFO, "Arquivo %s não encontrado. Executando ultima ação: %c",
              message->source.c_str(), lastAction_);
        answerNow(lastAction_);
        return;
    }

    Events::StoppedEvent event;
    event.body.reason = QStringLiteral("step");
    // The server's channel is the session's business; the client knows one thread.
    event.body.threadId = kThreadId;
    event.body.preserveFocusHint = false;
    event.body.allThreadsStopped = true;
    stopped_ = true;
    if (lastAction_ == '4' &&
        !breakpointHandler_->CheckBreakpoint(debugger_, message, &event, '4')) {
        answerNow('4');
        return;
    }
    message->SetHandled(true);
    Emit(event);
}

void tDAPProtocol::ExceptionReceived(MESSAGE_YB_DBGEXCEPTION* message) {
    debuggeeStarted_ = true;
    const QString text = ExceptionText(message->details);
    Notify('E', text);
    debuggerFinish();
}
