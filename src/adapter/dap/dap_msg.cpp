#include "adapter/dap/dap_msg.h"

#include "adapter/dap/decoder.h"
#include "adapter/dap/events.h"
#include "adapter/dap/json_key.h"
#include "adapter/dap/json_writer.h"
#include "adapter/dap/log_mask.h"
#include "adapter/dap/socket_srv.h"
#include "platform/log.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using DAP::operator""_key;

const QByteArray kHeaderName = QByteArrayLiteral("Content-Length: ");

// Nothing is searched before the header name and 8 more bytes are there.
constexpr int kMinimumHeaderBytes = 16 + 8;
// Room before a message's JSON for its header: the name, a length of up to 12 digits and the
// blank line.
constexpr int kHeaderRoom = 32;

// Taken bytes are cut off the front of the buffer once they are at least this many and at
// least half of it, so that each byte is moved a bounded number of times.
constexpr int kCompactAt = 4096;

bool LogsInfo() {
    return nexlog::IsEnabled(nexlog::Verbosity_INFO);
}

} // namespace

tDAPMsg::tDAPMsg(tSocketSrv* tcpSrv) : tcpSrv(tcpSrv) {}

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
            if (rcvSeen - rcvStart >= kMaxHeaderLine) {
                DropHeld();
                Reject(QStringLiteral("its Content-Length header does not end within %1 bytes")
                           .arg(kMaxHeaderLine),
                       false, 0, QString());
            }
            return false;
        }
        const int numberAt = rcvStart + kHeaderName.size();
        bool decimal = false;
        const QByteArray number = rcvBuffer.mid(numberAt, lineEnd - numberAt);
        const int length = number.toInt(&decimal, 10);
        // An empty number counts as a bad one: waiting on it would block every later frame.
        if (!decimal || length < 1 || length > kMaxBodyLength) {
            // The header line goes, and nothing after it: a short header is looked at only once
            // 24 bytes are there, which may be the next frame's first bytes.
            rcvStart = lineEnd + 2;
            dropped = 0;
            Rescan();
            Reject(QStringLiteral("its Content-Length \"%1\" is not a length from 1 to %2")
                       .arg(QString::fromLatin1(number.left(kMaxHeaderLine)))
                       .arg(kMaxBodyLength),
                   false, 0, QString());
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
        // Its bytes are looked at again for a header: only the fact is reported, since a
        // request they hold may still be taken.
        bodyLength = 0;
        frameState = 0;
        Rescan();
        Reject(QStringLiteral("its body does not begin with '{'"), false, 0, QString());
        return false;
    }
    if (rcvBuffer.at(rcvStart + bodyLength - 1) != '}') {
        LOG_F(ERROR, "Invalid message (%s) size - %d\n",
              DAP::UnparsedFrame(held, QStringLiteral("it does not end in '}'")).constData(),
              bodyLength);
        const QByteArray body = rcvBuffer.mid(rcvStart, bodyLength);
        // The body goes, and nothing after it: a short frame is looked at only once 24 bytes
        // are there, which may hold the next frame's first bytes.
        rcvStart += bodyLength;
        bodyLength = 0;
        frameState = 0;
        Rescan();
        RejectBytes(QStringLiteral("its body of %1 bytes does not end with '}'").arg(body.size()),
                    body);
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
        RejectBytes(QStringLiteral("it is not valid JSON (%1 at offset %2)")
                        .arg(error.errorString())
                        .arg(error.offset),
                    frame);
        return;
    }
    if (LogsInfo())
        LOG_F(INFO, "DAP Rcv < - %s\n", DAP::LoggedFrame(document.object()).constData());
    DAP::DecodedMessage decoded = DAP::decodeMessage(document.object());
    if (!decoded.problems.isEmpty() || !decoded.message) {
        LOG_F(ERROR, "Message not taken: %s\n",
              decoded.problems.join(QStringLiteral("; ")).toUtf8().constData());
        Reject(decoded.problems.join(QStringLiteral("; ")), decoded.request, decoded.seq,
               decoded.command);
        return;
    }
    // The message is deleted only once the emit that delivered it has returned.
    const std::unique_ptr<DAP::ProtocolMessage> message = std::move(decoded.message);
    switch (DAP::messageTypeFromString(message->type)) {
    case 0:
        emit RequestReceived(static_cast<DAP::Request*>(message.get()));
        break;
    case 1:
        emit EventReceived(static_cast<DAP::Event*>(message.get()));
        break;
    default:
        // The client's answer to a request of ours: the adapter sends none it waits for.
        break;
    }
}

void tDAPMsg::RejectBytes(const QString& problem, const QByteArray& bytes) {
    qint64 seq = 0;
    QString command;
    const bool request = DAP::salvageRequest(bytes, &seq, &command);
    Reject(problem, request, seq, command);
}

void tDAPMsg::Reject(const QString& problem, bool answer, qint64 seq, const QString& command) {
    if (!answer) {
        SendOutput(QStringLiteral("important"),
                   QStringLiteral("A message from the client was dropped: %1.").arg(problem));
        return;
    }
    DAP::Response response;
    response.command = command;
    response.success = false;
    response.message =
        QStringLiteral("The request \"%1\" was not taken: %2.").arg(command, problem);
    QJsonObject json;
    response.toJson(json);
    SendResponse(json, seq);
}

QByteArray tDAPMsg::FrameMessage(const QJsonObject& object) {
    QByteArray message(kHeaderRoom, Qt::Uninitialized);
    DAP::AppendCompactJson(message, object);
    PutHeader(message);
    return message;
}

void tDAPMsg::SendMessage(const QJsonObject& object) {
    Write(object, false, 0);
}

void tDAPMsg::SendResponse(const QJsonObject& object, qint64 requestSeq) {
    Write(object, true, requestSeq);
}

qint64 tDAPMsg::LastSeq() {
    const std::lock_guard<std::mutex> lock(writeLock);
    return lastSeq;
}

void tDAPMsg::Write(const QJsonObject& object, bool response, qint64 requestSeq) {
    QByteArray message(kHeaderRoom, Qt::Uninitialized);
    // Numbered and written under one lock: the numbers rise by one in the order of the bytes.
    const std::lock_guard<std::mutex> lock(writeLock);
    const qint64 seq = ++lastSeq;
    // Written whole, however large: in the object a number is a double.
    if (response)
        DAP::AppendCompactJson(message, object,
                               {{"request_seq"_key, requestSeq}, {"seq"_key, seq}});
    else
        DAP::AppendCompactJson(message, object, {{"seq"_key, seq}});
    const int length = PutHeader(message);
    if (LogsInfo()) {
        QJsonObject logged = object;
        logged.insert("seq"_key, double(seq));
        if (response) logged.insert("request_seq"_key, double(requestSeq));
        LOG_F(INFO, "DAP Snd - > (%d) %s\n", length, DAP::LoggedFrame(logged).constData());
    }
    Deliver(message);
}

// The JSON goes behind room for the header, which is then written in front of it and the whole
// moved to the start: the message is never held twice. Answers the JSON's length.
int tDAPMsg::PutHeader(QByteArray& message) {
    const int length = message.size() - kHeaderRoom;
    // Backwards from the JSON: the blank line, the length's digits, the name.
    char* at = message.data() + kHeaderRoom;
    at -= 4;
    std::memcpy(at, "\r\n\r\n", 4);
    int rest = length;
    do {
        *--at = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    at -= kHeaderName.size();
    std::memcpy(at, kHeaderName.constData(), size_t(kHeaderName.size()));
    message.remove(0, int(at - message.data()));
    return length;
}

void tDAPMsg::SendResponse(const DAP::Response& header, qint64 requestSeq, const BodyWriter& body) {
    WriteStraight([&](DAP::JsonOut& out, qint64 seq) {
        // In ascending key order, as the object form writes them.
        out.Key("body"_key);
        body(out);
        out.Member("command"_key, header.command);
        if (!header.message.isEmpty()) out.Member("message"_key, header.message);
        out.Member("request_seq"_key, requestSeq);
        out.Member("seq"_key, seq);
        out.Key("success"_key);
        out.Bool(header.success);
        out.Member("type"_key, header.type);
    });
}

void tDAPMsg::SendEvent(const DAP::Event& header, const BodyWriter& body) {
    WriteStraight([&](DAP::JsonOut& out, qint64 seq) {
        out.Key("body"_key);
        body(out);
        out.Member("event"_key, header.event);
        out.Member("seq"_key, seq);
        out.Member("type"_key, header.type);
    });
}

void tDAPMsg::WriteStraight(const std::function<void(DAP::JsonOut&, qint64 seq)>& members) {
    QByteArray message(kHeaderRoom, Qt::Uninitialized);
    const std::lock_guard<std::mutex> lock(writeLock);
    {
        DAP::JsonOut out(message);
        out.BeginObject();
        members(out, ++lastSeq);
        out.EndObject();
    }
    LogWritten(message, PutHeader(message));
    Deliver(message);
}

void tDAPMsg::LogWritten(const QByteArray& message, int length) {
    if (!LogsInfo()) return;
    const QByteArray json =
        QByteArray::fromRawData(message.constData() + message.size() - length, length);
    // A member named "token" is masked; a text without that name is shown as it is.
    if (json.contains("\"token\":")) {
        LOG_F(INFO, "DAP Snd - > (%d) %s\n", length,
              DAP::LoggedFrame(QJsonDocument::fromJson(json).object()).constData());
    } else {
        LOG_F(INFO, "DAP Snd - > (%d) %.*s\n", length, length, json.constData());
    }
}

void tDAPMsg::Deliver(const QByteArray& message) {
    if (sink_) {
        sink_(message);
        return;
    }
    if (tcpSrv != nullptr && tcpSrv->IsConnected()) {
        tcpSrv->Send(message);
        return;
    }
    // A write error means the IDE has gone; there is no one left to tell.
    std::fwrite(message.constData(), 1, std::size_t(message.size()), stdout);
    std::fflush(stdout);
}

namespace {

// A text for the output event: one line each, as a console shows them.
QString Line(const QString& text) {
    return text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
}

} // namespace

void tDAPMsg::SendLogEvent(int level, const QString& text, bool notify, const DAP::Source* source,
                           int line) {
    DAP::Events::LogCustomEvent log;
    log.level = level;
    log.notify = notify;
    log.message = text;
    SendEvent(log, [&log](DAP::JsonOut& out) { log.writeBody(out); });
    DAP::Events::OutputEvent output;
    // Warnings and errors ask for the user's eye; a log point's text is the program's own.
    output.body.category = source == nullptr && (level == 'W' || level == 'E')
                               ? QStringLiteral("important")
                               : QStringLiteral("console");
    output.body.output = Line(text);
    if (source != nullptr) {
        output.body.source = *source;
        output.body.line = line;
    }
    SendEvent(output, [&output](DAP::JsonOut& out) { output.writeBody(out); });
}

void tDAPMsg::SendLog(int level, const QString& text) {
    SendLogEvent(level, text, false, nullptr, 0);
}

void tDAPMsg::SendNotify(int level, const QString& text) {
    SendLogEvent(level, text, true, nullptr, 0);
}

void tDAPMsg::SendLogPoint(const QString& text, const DAP::Source& source, int line) {
    SendLogEvent('W', text, false, &source, line);
}

void tDAPMsg::SendOutput(const QString& category, const QString& text) {
    DAP::Events::OutputEvent output;
    output.body.category = category;
    output.body.output = Line(text);
    SendEvent(output, [&output](DAP::JsonOut& out) { output.writeBody(out); });
}

void tDAPMsg::SendCustomEvent(const QString& name, const QString& body) {
    DAP::Events::CustomEvent event(name);
    event.body = body;
    QJsonObject json;
    event.toJson(json);
    SendMessage(json);
}
