// The server's debugger messages: session information, idle notice, get-action and exception
// report. Every one that waits for an answer and is kept here is marked handled, so that the
// connection does not answer it with empty fields when this slot returns.
#include "adapter/controller/dap_protocol.h"
#include "adapter/controller/exception_text.h"
#include "adapter/controller/slot_boundary.h"
#include "adapter/dap/events.h"
#include "adapter/handlers/breakpoint_handler.h"
#include "adapter/handlers/get_action.h"
#include "adapter/handlers/live_backend.h"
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
    live_->Drop(msgrcv);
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
        lifecycle_.ProgramStarted();
        if (lifecycle_.IsConfigured()) {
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
    lifecycle_.ProgramStarted();
    // Held, and the program stopped, already while a breakpoint's condition is evaluated: the
    // requests answered meanwhile (a terminate among them) see the stop.
    live_->Hold(message);
    const GetActionRule rule{ignoreFiles_, live_->LastAction(),
                             [this](const QString& name) { return FindSourceFile(name); }};
    Events::StoppedEvent event;
    if (!DecideGetAction(message, rule, *breakpointHandler_, debugger_, &event)) {
        live_->Drop(message);
        return;
    }
    Emit(event);
}

void tDAPProtocol::ExceptionReceived(MESSAGE_YB_DBGEXCEPTION* message) {
    lifecycle_.ProgramStarted();
    const QString text = ExceptionText(message->details);
    Notify('E', text);
    debuggerFinish();
}
