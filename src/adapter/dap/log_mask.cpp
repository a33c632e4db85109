/*
 * Copies a frame that parsed, walks every object and array nested in it to replace each "token"
 * member's value with the placeholder, then writes the copy as compact JSON. A relaxed atomic
 * counter records each frame made this way. A frame that did not parse is described only by its
 * length and the reason.
 */
#include "adapter/dap/log_mask.h"

#include "adapter/dap/json_writer.h"

#include <QJsonArray>
#include <QJsonValue>
#include <atomic>

namespace DAP {

namespace {

const QLatin1String kKey("token");

// Relaxed ordering is enough because the count is only read as a total and orders no other memory.
std::atomic<long> gLoggedFrames{0};

QJsonValue Masked(const QJsonValue& value);

QJsonObject MaskedObject(QJsonObject object) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The key is matched as the parser decoded it. A matching member's value is replaced
        // whatever its type, so an object under "token" is not searched further.
        if (it.key() == kKey)
            it.value() = QLatin1String(kMaskedSecret);
        else if (it.value().isObject() || it.value().isArray())
            it.value() = Masked(it.value());
    }
    return object;
}

QJsonValue Masked(const QJsonValue& value) {
    if (value.isObject()) return MaskedObject(value.toObject());
    if (!value.isArray()) return value;
    QJsonArray array = value.toArray();
    for (auto it = array.begin(); it != array.end(); ++it)
        if ((*it).isObject() || (*it).isArray()) *it = Masked(*it);
    return array;
}

} // namespace

QByteArray LoggedFrame(const QJsonObject& object) {
    gLoggedFrames.fetch_add(1, std::memory_order_relaxed);
    QByteArray text;
    AppendCompactJson(text, MaskedObject(object));
    return text;
}

long LoggedFrameCount() {
    return gLoggedFrames.load(std::memory_order_relaxed);
}

QByteArray UnparsedFrame(int length, const QString& reason) {
    return "a frame of " + QByteArray::number(length) + " bytes, not shown: " + reason.toUtf8();
}

} // namespace DAP
