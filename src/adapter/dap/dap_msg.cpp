#include "adapter/dap/dap_msg.h"

#include "adapter/dap/decoder.h"
#include "adapter/dap/events.h"
#include "adapter/dap/log_mask.h"
#include "adapter/dap/tcp_srv.h"
#include "platform/log.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cstdio>
#include <memory>

namespace {

const QByteArray kHeaderName = QByteArrayLiteral("Content-Length: ");

// Nothing is searched before the header name and 8 more bytes are there.
constexpr int kMinimumHeaderBytes = 16 + 8;

} // namespace

tDAPMsg::tDAPMsg(tTcpSrv* tcpSrv) : tcpSrv(tcpSrv) {}

tDAPMsg::~tDAPMsg() = default;

void tDAPMsg::ReceiveChar(int message) {
    // Appended here and only here: a receiver that processes events makes nested calls, which
    // append their own bytes and extract their own frames; this call then only looks for more.
    rcvBuffer.append(char(message & 0xFF));
    QByteArray frame;
    while (ExtractFrame(frame))
        HandleFrame(frame);
}

bool tDAPMsg::ExtractFrame(QByteArray& frame) {
    if (frameState == 0) {
        if (rcvBuffer.size() < kMinimumHeaderBytes) return false;
        const int start = rcvBuffer.indexOf(kHeaderName);
        if (start < 0) return false;
        rcvBuffer.remove(0, start);
        const int lineEnd = rcvBuffer.indexOf("\r\n");
        if (lineEnd < 0) return false;
        bool decimal = false;
        int length = 0;
        if (lineEnd > kHeaderName.size())
            length =
                rcvBuffer.mid(kHeaderName.size(), lineEnd - kHeaderName.size()).toInt(&decimal, 10);
        // An empty number counts as a bad one: waiting on it would block every later frame.
        if (!decimal || length < 1) {
            rcvBuffer.clear();
            bodyLength = 0;
            return false;
        }
        bodyLength = length;
        // Keeps the header while its blank line is incomplete; the body check below then fails
        // and the header is read again once the blank line is there.
        const int rest = rcvBuffer.size() - (lineEnd + 4);
        if (rest >= 0) rcvBuffer = rcvBuffer.right(rest);
        frameState = 1;
    }

    if (rcvBuffer.size() < bodyLength) return false;
    if (!rcvBuffer.startsWith('{')) {
        bodyLength = 0;
        frameState = 0;
        return false;
    }
    if (rcvBuffer.at(bodyLength - 1) != '}') {
        LOG_F(ERROR, "Invalid message (%s) size - %d\n", DAP::MaskSecrets(rcvBuffer).constData(),
              bodyLength);
        rcvBuffer.clear();
        bodyLength = 0;
        frameState = 0;
        return false;
    }
    frame = rcvBuffer.left(bodyLength);
    rcvBuffer.remove(0, bodyLength);
    bodyLength = 0;
    frameState = 0;
    return true;
}

void tDAPMsg::HandleFrame(const QByteArray& frame) {
    LOG_F(INFO, "DAP Rcv < - %s\n", DAP::MaskSecrets(frame).constData());
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(frame, &error);
    if (error.error != QJsonParseError::NoError) {
        // Frames already behind this one are still taken by the caller's loop.
        LOG_F(ERROR, "Error parsing JSon (%s)\n", error.errorString().toUtf8().constData());
        return;
    }
    const std::unique_ptr<DAP::ProtocolMessage> message =
        DAP::parseProtocolMessage(document.object());
    if (!message) return;
    // The message is deleted only once the emit that delivered it has returned.
    switch (DAP::messageTypeFromString(message->type)) {
    case 0:
        emit RequestReceived(static_cast<DAP::Request*>(message.get()));
        break;
    case 1:
        emit EventReceived(static_cast<DAP::Event*>(message.get()));
        break;
    default:
        break;
    }
}

void tDAPMsg::SendMessage(const QJsonObject& object) {
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray message = kHeaderName;
    message += QByteArray::number(json.size());
    message += "\r\n\r\n";
    message += json;
    LOG_F(INFO, "DAP Snd - > (%d) %s\n", int(json.size()), json.constData());
    if (tcpSrv != nullptr && tcpSrv->IsConnected()) {
        tcpSrv->Send(message);
        return;
    }
    // A write error means the IDE has gone; there is no one left to tell.
    std::fwrite(message.constData(), 1, std::size_t(message.size()), stdout);
    std::fflush(stdout);
}

void tDAPMsg::SendLogEvent(int level, const QString& text, int seq, bool notify) {
    auto event = std::make_unique<DAP::Events::LogCustomEvent>();
    event->seq = seq + 1;
    event->level = level;
    event->notify = notify;
    event->message = text;
    QJsonObject json;
    event->toJson(json);
    SendMessage(json);
}

void tDAPMsg::SendLog(int level, const QString& text, int seq) {
    SendLogEvent(level, text, seq, false);
}

void tDAPMsg::SendNotify(int level, const QString& text, int seq) {
    SendLogEvent(level, text, seq, true);
}

void tDAPMsg::SendCustomEvent(const QString& name, const QString& body, int seq) {
    DAP::Events::CustomEvent event(name);
    event.seq = seq + 1;
    event.body = body;
    QJsonObject json;
    event.toJson(json);
    SendMessage(json);
}
