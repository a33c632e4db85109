#include "adapter/dap/dap_msg.h"

#include "adapter/dap/decoder.h"
#include "adapter/dap/events.h"
#include "adapter/dap/json_key.h"
#include "adapter/dap/json_writer.h"
#include "adapter/dap/log_mask.h"
#include "adapter/dap/quoted_name.h"
#include "adapter/dap/received.h"
#include "adapter/dap/socket_srv.h"
#include "platform/descriptor_writer.h"
#include "platform/log.h"

#include <QJsonDocument>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using DAP::operator""_key;

const QByteArray kHeaderName = QByteArrayLiteral("Content-Length: ");

// Room before a message's JSON for its header: the name, a length of up to 12 digits and the
// blank line.
constexpr int kHeaderRoom = 32;

bool LogsInfo() {
    return nexlog::IsEnabled(nexlog::Verbosity_INFO);
}

// The members of a response (`header`'s command, success and message, and the one value that
// `body` writes) and of an event, in ascending key order, as the object form writes them. They
// hold on to their arguments.
std::function<void(DAP::JsonOut&, qint64)> ResponseMembers(const DAP::Response& header,
                                                           qint64 requestSeq,
                                                           const tDAPMsg::BodyWriter& body) {
    return [&header, requestSeq, &body](DAP::JsonOut& out, qint64 seq) {
        out.Key("body"_key);
        body(out);
        out.Member("command"_key, header.command);
        if (!header.message.isEmpty()) out.Member("message"_key, header.message);
        out.Member("request_seq"_key, requestSeq);
        out.Member("seq"_key, seq);
        out.Key("success"_key);
        out.Bool(header.success);
        out.Member("type"_key, header.type);
    };
}

std::function<void(DAP::JsonOut&, qint64)> EventMembers(const DAP::Event& header,
                                                        const tDAPMsg::BodyWriter& body) {
    return [&header, &body](DAP::JsonOut& out, qint64 seq) {
        out.Key("body"_key);
        body(out);
        out.Member("event"_key, header.event);
        out.Member("seq"_key, seq);
        out.Member("type"_key, header.type);
    };
}

} // namespace

tDAPMsg::tDAPMsg(tSocketSrv* tcpSrv, int output)
    : tcpSrv(tcpSrv),
      output_(output),
      stdoutPause_([this] { return StdoutQueued(); },
                   // Called on the writer's thread, which ends before this object does.
                   [this] {
                       QMetaObject::invokeMethod(this, &tDAPMsg::outputResumed,
                                                 Qt::QueuedConnection);
                   }) {
    if (tcpSrv != nullptr) tcpSrv->SetOutputTaken([this](qint64 queued) { OutputTaken(queued); });
}

tDAPMsg::~tDAPMsg() {
    if (tcpSrv != nullptr) tcpSrv->SetOutputTaken(nullptr);
    std::unique_ptr<platform::DescriptorWriter> writer;
    {
        const std::lock_guard<std::mutex> lock(writeLock);
        // Bounded as they are, the answers still owed go out with the rest, to a client that
        // reads them in time.
        const long owed = long(owed_.Size());
        if (tcpSrv != nullptr && !tcpSrv->IsConnected()) {
            owed_.Clear();
        } else {
            while (!owed_.Empty())
                Say(owed_.Take());
        }
        if (owed > 0 || dropped_ > 0)
            LOG_F(WARNING, "At the end, %ld answers given by the input's reader were still owed "
                  "to the client, which did not take what was written to it; %ld were dropped "
                  "past their bound", owed, dropped_);
        closing_ = true;
        stdoutWriter_.store(nullptr, std::memory_order_release);
        writer = std::move(stdout_);
    }
    if (!writer) return;
    // An editor that reads nothing any more must not hold the adapter's end.
    const std::size_t left = writer->Stop(kLastWrites);
    if (left > 0)
        LOG_F(WARNING, "%zu bytes written to standard output were dropped at the end: the client "
              "did not take them within %lld ms", left, static_cast<long long>(kLastWrites.count()));
}

bool tDAPMsg::Flush(std::chrono::milliseconds wait) {
    platform::DescriptorWriter* writer = nullptr;
    {
        const std::lock_guard<std::mutex> lock(writeLock);
        writer = stdout_.get();
    }
    return writer == nullptr || writer->Flush(wait);
}

qint64 tDAPMsg::StdoutQueued() {
    platform::DescriptorWriter* writer = stdoutWriter_.load(std::memory_order_acquire);
    return writer != nullptr ? qint64(writer->Queued()) : 0;
}

qint64 tDAPMsg::Queued() {
    if (sink_) return 0;
    if (tcpSrv != nullptr && tcpSrv->IsConnected()) return tcpSrv->QueuedBytes();
    return StdoutQueued();
}

bool tDAPMsg::Room() {
    return Queued() <= DAP::OutputPause::kPauseAbove;
}

void tDAPMsg::OutputTaken(qint64 queued) {
    if (!owing_.load(std::memory_order_acquire) || queued > DAP::OutputPause::kPauseAbove) return;
    const std::lock_guard<std::mutex> lock(writeLock);
    if (!closing_) SayOwed();
}

void tDAPMsg::SayOwed() {
    if (owed_.Empty()) return;
    if (tcpSrv != nullptr && !tcpSrv->IsConnected()) {
        // Owed to a client that has gone.
        LOG_F(INFO, "%zu answers owed to the DAP client were dropped: it has gone", owed_.Clear());
        owing_.store(false, std::memory_order_release);
        owedSaid_ = 0;
        dropped_ = 0;
        return;
    }
    while (!owed_.Empty() && Room()) {
        Say(owed_.Take());
        ++owedSaid_;
    }
    if (!owed_.Empty()) return;
    owing_.store(false, std::memory_order_release);
    LOG_F(INFO, "The client takes what is written to it again: the %ld answers that the input's "
          "reader owed it were written; %ld were dropped past their bound", owedSaid_, dropped_);
    owedSaid_ = 0;
    dropped_ = 0;
}

void tDAPMsg::ReceiveChar(int message) {
    ReceiveBytes(QByteArray(1, char(message & 0xFF)));
}

void tDAPMsg::ReceiveBytes(const QByteArray& bytes) {
    // Appended here and only here: a receiver that processes events makes nested calls, which
    // append their own bytes and take every piece there is; this call then finds none left.
    reader_.Append(bytes);
    DAP::Received piece;
    while (reader_.Next(piece))
        Take(piece);
}

DAP::OwedAnswer tDAPMsg::AnswerOf(const DAP::Received& piece) {
    DAP::OwedAnswer owed;
    if (!piece.message) {
        owed.answer = piece.answer;
        owed.seq = piece.seq;
        owed.command = piece.command;
        owed.problem = piece.problem;
        owed.counted = piece.counted;
    } else if (DAP::messageTypeFromString(piece.message->type) == 0) {
        owed.answer = true;
        owed.seq = piece.message->seq;
        owed.command = static_cast<const DAP::Request&>(*piece.message).command;
    }
    return owed;
}

void tDAPMsg::Take(const DAP::Received& piece) {
    if (!piece.message) {
        const std::lock_guard<std::mutex> lock(writeLock);
        Say(AnswerOf(piece));
        return;
    }
    DAP::ProtocolMessage* message = piece.message.get();
    switch (DAP::messageTypeFromString(message->type)) {
    case 0:
        emit RequestReceived(static_cast<DAP::Request*>(message));
        break;
    case 1:
        emit EventReceived(static_cast<DAP::Event*>(message));
        break;
    default:
        // The client's answer to a request of ours: the adapter sends none it waits for.
        break;
    }
}

bool tDAPMsg::TurnAway(const DAP::Received& piece, qint64 waiting) {
    DAP::OwedAnswer owed = AnswerOf(piece);
    owed.waiting = waiting;
    const std::lock_guard<std::mutex> lock(writeLock);
    // What is owed already goes first.
    SayOwed();
    if (owed_.Empty() && Room()) {
        Say(owed);
        return true;
    }
    if (owed_.Empty() && dropped_ == 0)
        LOG_F(INFO, "The client has not taken %lld bytes written to it: the answers that the "
              "input's reader gives meanwhile are owed, and written once it has taken enough "
              "(%lld bytes of them are kept at most)",
              Queued(), static_cast<long long>(DAP::OwedAnswers::kBytes));
    if (owed_.Keep(std::move(owed))) {
        owing_.store(true, std::memory_order_release);
        return true;
    }
    if (dropped_++ == 0)
        LOG_F(WARNING, "The answers owed to the client, which has not taken %lld bytes written to "
              "it, have reached their bound: those that come past it are dropped, and counted, "
              "until it takes them", Queued());
    return false;
}

void tDAPMsg::Say(const DAP::OwedAnswer& owed) {
    const QString problem =
        !owed.problem.isEmpty()
            ? owed.problem
            : QStringLiteral("the adapter is busy, with %1 bytes of earlier messages still to take")
                  .arg(owed.waiting);
    if (!owed.answer) {
        DAP::Events::OutputEvent output;
        output.body.category = QStringLiteral("important");
        // A count of those not said one by one is a sentence of its own.
        output.body.output =
            owed.counted > 0
                ? problem + QStringLiteral(".\n")
                : QStringLiteral("A message from the client was dropped: %1.\n").arg(problem);
        WriteStraightHeld(EventMembers(output, [&output](DAP::JsonOut& out) {
            output.writeBody(out);
        }));
        return;
    }
    DAP::Response response;
    response.command = owed.command;
    response.success = false;
    response.message = QStringLiteral("The request %1 was not taken: %2.")
                           .arg(DAP::QuotedName(owed.command), problem);
    // Written straight: the reader's thread answers a flood of these past its bound. The body of
    // an error response is an empty object, as its object form has it.
    WriteStraightHeld(ResponseMembers(response, owed.seq, [](DAP::JsonOut& out) {
        out.BeginObject();
        out.EndObject();
    }));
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
    WriteStraight(ResponseMembers(header, requestSeq, body));
}

void tDAPMsg::SendEvent(const DAP::Event& header, const BodyWriter& body) {
    WriteStraight(EventMembers(header, body));
}

void tDAPMsg::WriteStraight(const Members& members) {
    const std::lock_guard<std::mutex> lock(writeLock);
    WriteStraightHeld(members);
}

void tDAPMsg::WriteStraightHeld(const Members& members) {
    QByteArray message(kHeaderRoom, Qt::Uninitialized);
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
    if (!stdout_) {
        stdout_ = std::make_unique<platform::DescriptorWriter>(
            output_, "standard output",
            [this](std::size_t queued) {
                stdoutPause_.Written(qint64(queued));
                OutputTaken(qint64(queued));
            });
        stdoutWriter_.store(stdout_.get(), std::memory_order_release);
    }
    stdout_->Put(message.constData(), std::size_t(message.size()));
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
    WriteOutput(category, text);
}

void tDAPMsg::WriteOutput(const QString& category, const QString& text) {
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
