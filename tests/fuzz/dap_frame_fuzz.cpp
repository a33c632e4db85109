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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nexlog::StderrOff(); // every frame is logged; nobody reads it here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));

    // Byte by byte, as the reader thread delivers them. A receiver answers each request the
    // way the controller does, reading its arguments.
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
    for (const char byte : bytes)
        msg.ReceiveChar(static_cast<signed char>(byte));

    // The same bytes as one frame body, straight into the decoder.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject()) DAP::parseProtocolMessage(document.object());

    DAP::MaskSecrets(bytes);
    return 0;
}
