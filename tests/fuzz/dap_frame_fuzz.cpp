// The DAP input path: bytes from the IDE through the framer, the JSON parser and the decoder,
// and the mask that every logged frame passes through.
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/decoder.h"
#include "adapter/dap/log_mask.h"
#include "adapter/dap/requests.h"
#include "adapter/dap/responses.h"
#include "platform/log.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>

// Qt 5.15's JSON parser leaks the array or object value of a key written twice in one object
// ({"a":[1],"a":[2]} loses about 100 bytes). The bug is Qt's, and the IDE never repeats a key.
// Matching it needs whole stacks: Debian's Qt has no frame pointers for the fast unwinder.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QJsonDocument::fromJson\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nexlog::StderrOff(); // every frame is logged; nobody reads it here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    // Byte by byte, as the reader thread delivers them: the raw input, then the input as the
    // body of one well-formed frame. A receiver reads each request the way the controller does.
    const QByteArray framed =
        "Content-Length: " + QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes;
    for (const QByteArray& input : {bytes, framed}) {
        tDAPMsg msg;
        QObject::connect(&msg, &tDAPMsg::RequestReceived, [](DAP::Request* request) {
            DAP::Responses::UknownRequestResponse response;
            response.request_seq = request->seq;
            response.message = request->command;
            if (auto* launch = dynamic_cast<DAP::Requests::LaunchRequest*>(request))
                response.message += launch->arguments.program + launch->arguments.token;
            QJsonObject json;
            response.toJson(json);
        });
        for (const char byte : input)
            msg.ReceiveChar(static_cast<signed char>(byte));
    }

    DAP::MaskSecrets(bytes);
    return 0;
}
