// A server's variable-list replies through the variables handler: the first byte picks the
// server's form (older or 4GL layout), whether tables are listed, and where the reply bytes
// start; the rest is the reply the server gives to every list request, scopes and members
// alike. Evaluations (array sizes) are answered with a fixed count. Nothing may throw or crash:
// a reply that ends early gives what it holds.
#include "adapter/handlers/array_sizer.h"
#include "adapter/handlers/variables_handler.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "messages/catalogue.h"
#include "platform/log.h"

#include <QTextCodec>
#include <cstddef>
#include <cstdint>

namespace {

// Answers in memory; never started.
class ReplyingThread : public TDebuggerThread {
public:
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t start = 0;

    int SendMessage(TMessage* message, bool /*wait*/) override {
        switch (message->GetCode()) {
        case MESSAGE_YB_DBGGETENV::CODE:
            Fill(static_cast<MESSAGE_YB_DBGGETENV*>(message)->result);
            break;
        case MESSAGE_YB_DBGGETENV4GL::CODE:
            Fill(static_cast<MESSAGE_YB_DBGGETENV4GL*>(message)->result);
            break;
        case MESSAGE_YB_DBGEVAL::CODE:
            static_cast<MESSAGE_YB_DBGEVAL*>(message)->value = "3";
            break;
        case MESSAGE_YB_DBGEVAL4GL::CODE:
            static_cast<MESSAGE_YB_DBGEVAL4GL*>(message)->value = "3";
            break;
        default:
            break;
        }
        return 0;
    }

private:
    void Fill(TMemoryStream& stream) const {
        stream.Clear();
        stream.Write(data, size, -1);
        stream.Seek(start);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nexlog::StderrOff(); // a short reply is logged every time; nobody reads it here
    // Latin-1 turns each byte into one character, as the adapter's Windows-1252 does, without
    // opening an ICU converter for every text the replies hold.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    static ReplyingThread* thread = new ReplyingThread();
    const uint8_t mode = data[0];
    thread->SetServerType(mode & 1 ? 2 : 1);
    thread->data = data + 1;
    thread->size = static_cast<uint32_t>(size - 1);
    thread->start = (mode >> 2) % 4 < thread->size ? (mode >> 2) % 4 : 0;

    ArraySizer sizer;
    VariablesHandler handler(thread, &sizer);
    DAP::Requests::ScopesRequest scopes;
    DAP::Responses::ScopesResponse scopesResponse;
    handler.scopes(&scopes, &scopesResponse, (mode & 2) != 0);
    // Every variable of every scope, and the members of the first two structured ones (each
    // reads the whole reply again).
    int expanded = 0;
    for (const DAP::Scope& scope : scopesResponse.body.scopes) {
        DAP::Requests::VariablesRequest request;
        request.arguments.variablesReference = scope.variablesReference;
        DAP::Responses::VariablesResponse response;
        handler.variables(&request, &response, 0);
        for (const DAP::Variable& variable : response.body.variables) {
            if (variable.variablesReference == 0 || ++expanded > 2) continue;
            DAP::Requests::VariablesRequest members;
            members.arguments.variablesReference = variable.variablesReference;
            DAP::Responses::VariablesResponse membersResponse;
            handler.variables(&members, &membersResponse, 0);
        }
    }
    return 0;
}
