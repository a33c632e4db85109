#include "adapter/dap/dap_msg.h"

#include "adapter/dap/decoder.h"
#include "adapter/dap/events.h"
#include "adapter/dap/json_writer.h"
#include "adapter/dap/log_mask.h"
#include "adapter/dap/tcp_srv.h"
#include "platform/log.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const QByteArray kHeaderName = QByteArrayLiteral("Content-Length: ");

// Nothing is searched before the header name and 8 more bytes are there.
constexpr int kMinimumHeaderBytes = 16 + 8;

// Taken bytes are cut off the front of the buffer once they are at least this many and at
// least half of it, so that each byte is moved a bounded number of times.
constexpr int kCompactAt = 4096;

bool LogsInfo() {
    return nexlog::IsEnabled(nexlog::Verbosity_INFO);
}

} // namespace

tDAPMsg::tDAPMsg(tTcpSrv* tcpSrv) : tcpSrv(tcpSrv) {}

tDAPMsg::~tDAPMsg() = default;

void tDAPMsg::ReceiveChar(int message) {
    ReceiveBytes(QByteArray(1, char(message & 0xFF)));
}

void tDAPMsg::ReceiveBytes(const QByteArray& bytes) {
    // Appended here and only here: a receiver that processes events makes nested calls, which
    // append their own bytes and extract every frame there is; this call then finds none left.
    Append(bytes);
    QByteArray frame;
    while (ExtractFrame(frame))
        HandleFrame(frame);
}

void tDAPMsg::Append(const QByteArray& bytes) {
    if (rcvStart == rcvBuffer.size()) {
        // Everything taken: the block itself becomes the buffer, shared rather than copied.
        rcvBuffer = bytes;
        rcvStart = rcvSeen = 0;
        headerAt = lineEnd = -1; // the scan found nothing in an empty buffer
        return;
    }
    if (rcvStart >= kCompactAt && rcvStart * 2 >= rcvBuffer.size()) {
        const int cut = rcvStart;
        rcvBuffer.remove(0, cut);
        rcvStart = 0;
        rcvSeen -= cut;
        if (headerAt >= 0) headerAt -= cut;
        if (lineEnd >= 0) lineEnd -= cut;
    }
    rcvBuffer.append(bytes);
}

bool tDAPMsg::ExtractFrame(QByteArray& frame) {
    for (;;) {
        if (lookAgain) {
            lookAgain = false;
            if (Look(frame)) {
                // As after every frame, the same bytes are looked at once more.
                lookAgain = true;
                return true;
            }
        }
        if (rcvSeen == rcvBuffer.size()) return false;
        TakeNextBytes();
        lookAgain = true;
    }
}

// Moves rcvSeen on to the next byte at which a look can find something: straight to the end of
// the body while one is awaited; while a header is sought, by one byte (each byte is scanned as
// it comes), or past every byte before the next 'C' when no header has begun, since a look after
// any of those could only drop them.
void tDAPMsg::TakeNextBytes() {
    if (frameState == 1) {
        const int bodyEnd = rcvStart + bodyLength;
        rcvSeen = std::max(rcvSeen + 1, std::min<int>(rcvBuffer.size(), bodyEnd));
        return;
    }
    if (headerAt < 0 && nameMatched == 0) {
        const int next = NextNameStart(rcvSeen, rcvBuffer.size());
        if (next > rcvSeen) {
            rcvSeen = next;
            return;
        }
    }
    ScanByte(rcvSeen);
    ++rcvSeen;
}

// The first byte in [from, to) that can begin the header name, or `to`.
int tDAPMsg::NextNameStart(int from, int to) const {
    const void* found =
        std::memchr(rcvBuffer.constData() + from, kHeaderName.at(0), size_t(to - from));
    return found != nullptr ? int(static_cast<const char*>(found) - rcvBuffer.constData()) : to;
}

void tDAPMsg::ScanByte(int at) {
    const char c = rcvBuffer.at(at);
    if (headerAt < 0) {
        // No byte of the header name but its first is a 'C', so a mismatch can only restart the
        // match at this byte.
        if (c == kHeaderName.at(nameMatched))
            ++nameMatched;
        else
            nameMatched = c == kHeaderName.at(0) ? 1 : 0;
        if (nameMatched == kHeaderName.size()) headerAt = at + 1 - nameMatched;
    } else if (lineEnd < 0 && c == '\n' && at - 1 >= headerAt + kHeaderName.size() &&
               rcvBuffer.at(at - 1) == '\r') {
        lineEnd = at - 1;
    }
}

void tDAPMsg::ResetScan() {
    nameMatched = 0;
    headerAt = -1;
    lineEnd = -1;
}

// The buffer changed other than by growing: scan it afresh, as the next search would.
void tDAPMsg::Rescan() {
    ResetScan();
    for (int at = rcvStart; at < rcvSeen && lineEnd < 0; ++at) {
        if (headerAt < 0 && nameMatched == 0) {
            at = NextNameStart(at, rcvSeen);
            if (at == rcvSeen) break;
        }
        ScanByte(at);
    }
}

// Empties the framer's buffer; bytes not yet looked at stay.
void tDAPMsg::DropHeld() {
    rcvStart = rcvSeen;
    dropped = 0;
    ResetScan();
}

// One look at the buffer, as after the arrival of its last byte.
bool tDAPMsg::Look(QByteArray& frame) {
    if (frameState == 0) {
        const int held = rcvSeen - rcvStart;
        if (dropped + held < kMinimumHeaderBytes) return false;
        if (headerAt < 0) {
            // No header here: only the tail that may begin its name can still be part of one.
            dropped += held - nameMatched;
            rcvStart = rcvSeen - nameMatched;
            return false;
        }
        rcvStart = headerAt;
        dropped = 0;
        if (lineEnd < 0) {
            // A header line this long holds no number we would take; waiting on would only
            // let it grow.
            if (rcvSeen - rcvStart >= kMaxHeaderLine) DropHeld();
            return false;
        }
        const int numberAt = rcvStart + kHeaderName.size();
        bool decimal = false;
        const int length = rcvBuffer.mid(numberAt, lineEnd - numberAt).toInt(&decimal, 10);
        // An empty number counts as a bad one: waiting on it would block every later frame.
        if (!decimal || length < 1 || length > kMaxBodyLength) {
            DropHeld();
            return false;
        }
        bodyLength = length;
        // Keeps the header while its blank line is incomplete; the body check below then fails
        // and the header is read again once the blank line is there.
        if (rcvSeen >= lineEnd + 4) rcvStart = lineEnd + 4;
        frameState = 1;
        ResetScan();
    }

    const int held = rcvSeen - rcvStart;
    if (held < bodyLength) return false;
    if (rcvBuffer.at(rcvStart) != '{') {
        bodyLength = 0;
        frameState = 0;
        Rescan();
        return false;
    }
    if (rcvBuffer.at(rcvStart + bodyLength - 1) != '}') {
        LOG_F(ERROR, "Invalid message (%s) size - %d\n",
              DAP::UnparsedFrame(held, QStringLiteral("it does not end in '}'")).constData(),
              bodyLength);
        bodyLength = 0;
        frameState = 0;
        DropHeld();
        return false;
    }
    frame = rcvBuffer.mid(rcvStart, bodyLength);
    rcvStart += bodyLength;
    bodyLength = 0;
    frameState = 0;
    Rescan();
    return true;
}

void tDAPMsg::HandleFrame(const QByteArray& frame) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(frame, &error);
    if (error.error != QJsonParseError::NoError) {
        if (LogsInfo())
            LOG_F(INFO, "DAP Rcv < - [%s]\n",
                  DAP::UnparsedFrame(frame.size(), error.errorString()).constData());
        // Frames already behind this one are still taken by the caller's loop.
        LOG_F(ERROR, "Error parsing JSon (%s)\n", error.errorString().toUtf8().constData());
        return;
    }
    if (LogsInfo())
        LOG_F(INFO, "DAP Rcv < - %s\n", DAP::LoggedFrame(document.object()).constData());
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

QByteArray tDAPMsg::FrameMessage(const QJsonObject& object) {
    QByteArray json;
    DAP::AppendCompactJson(json, object);
    const QByteArray length = QByteArray::number(json.size());
    QByteArray message;
    message.reserve(kHeaderName.size() + length.size() + 4 + json.size());
    message += kHeaderName;
    message += length;
    message += "\r\n\r\n";
    message += json;
    return message;
}

void tDAPMsg::SendMessage(const QJsonObject& object) {
    const QByteArray message = FrameMessage(object);
    if (LogsInfo()) {
        const int bodyAt = message.indexOf("\r\n\r\n") + 4;
        LOG_F(INFO, "DAP Snd - > (%d) %s\n", int(message.size() - bodyAt),
              DAP::LoggedFrame(object).constData());
    }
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
