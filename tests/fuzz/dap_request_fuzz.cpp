// The DAP request path: a frame's body through the JSON parser, the decoder and a receiver that
// reads the request the way the controller does and encodes an answer; the log mask; and the
// compact writer of outgoing frames. Besides crashes and the sanitizers' findings, a finding is a
// body that parses as a JSON object whose masked form does not parse or still holds a "token"
// string member other than the mask, or whose compact text from our writer differs from Qt's.
// Everything runs in memory, on this thread.
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/decoder.h"
#include "adapter/dap/json_writer.h"
#include "adapter/dap/log_mask.h"
#include "adapter/dap/requests.h"
#include "adapter/dap/responses.h"
#include "platform/log.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <sanitizer/lsan_interface.h>

// Qt 5.15's JSON parser leaks the array or object value of a key written twice in one object
// ({"a":[1],"a":[2]} loses about 100 bytes). The bug is Qt's, and the IDE never repeats a key.
// Matching it needs whole stacks: Debian's Qt has no frame pointers for the fast unwinder, and
// the parser recurses once per level of nesting, so a deep document is parsed with leak
// detection off (kDeepestChecked below); every other check stays on.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:QJsonDocument::fromJson\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0:malloc_context_size=255";
}

namespace {

// Levels of nesting whose parse still fits in the stacks that leak reports keep.
constexpr int kDeepestChecked = 60;

// How deep arrays and objects nest in the text, strings skipped.
int Nesting(const QByteArray& text) {
    int depth = 0, deepest = 0;
    bool inString = false;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Every "token" member at any depth holds the mask, when it holds a string.
bool TokensMasked(const QJsonValue& value) {
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray())
            if (!TokensMasked(item)) return false;
    }
    if (!value.isObject()) return true;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("token") && it.value().isString() &&
            it.value().toString() != QLatin1String(DAP::kMaskedSecret))
            return false;
        if (!TokensMasked(it.value())) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nexlog::StderrOff(); // every frame is logged; nobody reads it here
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), int(size));
    std::optional<__lsan::ScopedDisabler> qtLeaksUnseen;
    if (Nesting(body) > kDeepestChecked) qtLeaksUnseen.emplace();

    tDAPMsg msg;
    // A body that cannot be taken is answered or reported; nobody reads that here.
    msg.SetSink([](const QByteArray&) {});
    QObject::connect(&msg, &tDAPMsg::RequestReceived, [](DAP::Request* request) {
        DAP::Responses::UknownRequestResponse response;
        response.request_seq = request->seq;
        response.message = request->command;
        if (auto* launch = dynamic_cast<DAP::Requests::LaunchRequest*>(request))
            response.message += launch->arguments.program + launch->arguments.token;
        QJsonObject json;
        response.toJson(json);
        tDAPMsg::FrameMessage(json);
    });
    msg.ReceiveBytes("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);

    const QJsonDocument parsed = QJsonDocument::fromJson(body);
    const QByteArray masked = DAP::MaskSecrets(body);
    if (parsed.isObject()) {
        const QJsonDocument again = QJsonDocument::fromJson(masked);
        if (!again.isObject() || !TokensMasked(again.object())) std::abort();
        QByteArray ours;
        DAP::AppendCompactJson(ours, parsed.object());
        if (ours != parsed.toJson(QJsonDocument::Compact)) std::abort();
    }
    return 0;
}
