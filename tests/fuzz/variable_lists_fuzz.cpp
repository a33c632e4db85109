// A server's variable-list replies through the variables handler: the first byte picks the
// server's form (older or 4GL layout), whether tables are listed, and where the reply bytes
// start; the rest holds the replies the server gives to the list requests, scopes and members
// alike, in the order they are asked, separated by "|R|" (requests beyond the last reply get an
// empty one). Each reply is read once, so the work an input costs grows with its length and not
// with the number of requests. Evaluations (array sizes) are answered with a fixed count.
// Nothing may throw or crash: a reply that ends early gives what it holds.
#include "adapter/handlers/array_sizer.h"
#include "adapter/handlers/variables_handler.h"
#include "lib_comm_toolchains/terminal_thread.h"
#include "messages/catalogue.h"
#include "platform/log.h"

#include <QTextCodec>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kReplySeparator[] = "|R|";
constexpr size_t kReplySeparatorLength = sizeof kReplySeparator - 1;

// Answers in memory; never started.
class ReplyingThread : public TDebuggerThread {
public:
    const uint8_t* data = nullptr; // the replies not yet given
    size_t size = 0;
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
    void Fill(TMemoryStream& stream) {
        const void* end = memmem(data, size, kReplySeparator, kReplySeparatorLength);
        const size_t length =
            end == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(end) - data);
        stream.Clear();
        stream.Write(data, static_cast<uint32_t>(length), -1);
        stream.Seek(start < length ? start : 0);
        const size_t used = end == nullptr ? size : length + kReplySeparatorLength;
        data += used;
        size -= used;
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
    thread->size = size - 1;
    thread->start = (mode >> 2) % 4;

    ArraySizer sizer;
    VariablesHandler handler(thread, &sizer);
    const DAP::Responses::ScopesResponse::Body scopes =
        handler.scopes(DAP::ScopesArguments(), (mode & 2) != 0);
    // Every variable of every scope, and the members of the first few structured ones (each
    // asks for a reply of its own).
    int expanded = 0;
    for (const DAP::Scope& scope : scopes.scopes) {
        DAP::VariablesArguments request;
        request.variablesReference = scope.variablesReference;
        const auto listed = handler.variables(request, 0);
        for (const DAP::Variable& variable : listed.body.variables) {
            if (variable.variablesReference == 0 || ++expanded > 8) continue;
            DAP::VariablesArguments members;
            members.variablesReference = variable.variablesReference;
            handler.variables(members, 0);
        }
    }
    return 0;
}
