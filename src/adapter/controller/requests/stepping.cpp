// continue, next, stepIn and stepOut: one release of the held get-action each, with its letter.
#include "adapter/controller/dap_protocol.h"
#include "messages/catalogue.h"

using namespace DAP;

namespace {

const char kNotStopped[] = "The program is not stopped at a line.";

} // namespace

bool tDAPProtocol::Act(char letter) {
    TMessage* held = pendingGetAction_;
    pendingGetAction_ = nullptr;
    if (held == nullptr) return false;
    static_cast<MESSAGE_YB_DBGGETACTION*>(held)->action = letter;
    lastAction_ = letter;
    stopped_ = false;
    // The answer is written before the release: the connection thread reads it once the pending
    // bit is clear, and the message is not ours to touch after that.
    held->ClearPending();
    return true;
}

void tDAPProtocol::OnContinue(Request& request) {
    Responses::ContinueResponse response;
    response.success = Act('4');
    if (!response.success) response.message = QString::fromLatin1(kNotStopped);
    response.body.allThreadsContinued = true;
    Answer(request, response);
}

void tDAPProtocol::OnNext(Request& request) {
    Responses::NextResponse response;
    response.success = Act('3');
    if (!response.success) response.message = QString::fromLatin1(kNotStopped);
    Answer(request, response);
}

void tDAPProtocol::OnStepIn(Request& request) {
    Responses::StepInResponse response;
    response.success = Act('2');
    if (!response.success) response.message = QString::fromLatin1(kNotStopped);
    Answer(request, response);
}

void tDAPProtocol::OnStepOut(Request& request) {
    Responses::StepOutResponse response;
    response.success = Act('6');
    if (!response.success) response.message = QString::fromLatin1(kNotStopped);
    Answer(request, response);
}
