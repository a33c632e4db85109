// The DAP channel on the main thread: gathers the bytes of standard input (or of the socket's
// client) into frames, decodes them and emits the requests and events; frames and writes every
// outgoing message.
//
// It is the adapter's one writer: every message it sends, response or event, gets its seq here,
// 1 for the first and one more for each after it, under the lock that also covers the write, so
// the numbers rise by one on the wire whichever threads send. A response echoes its request's
// seq as request_seq whole, whatever its size.
//
// A frame that cannot be taken is never passed over in silence: a request whose seq or command
// can be read is answered with an error response naming the problem (request_seq 0 when its
// seq is not a whole number); anything else dropped is said in an "important" output event.
//
// The channel is UTF-8, as the protocol defines it: frames are kept and parsed as the bytes that
// arrived, and written as the UTF-8 of the compact JSON with Content-Length counting bytes.
// Windows-1252 belongs to the server side only.
//
// Input arrives in blocks, but frames come out exactly as if the bytes had arrived one at a
// time: the framer looks at the received bytes one by one (skipping the stretches in which no
// look can find anything), so how the stream is cut into blocks never changes which frames are
// taken, nor which bytes a bad header or body throws away.
#pragma once

#include "adapter/dap/protocol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

class tSocketSrv;

namespace DAP {
class Event;
class JsonOut;
struct Source;
} // namespace DAP

class tDAPMsg : public QObject {
    Q_OBJECT

    template <typename R, typename = void>
    struct WritesBody : std::false_type {};
    template <typename R>
    struct WritesBody<
        R, std::void_t<decltype(std::declval<const R&>().writeBody(std::declval<DAP::JsonOut&>()))>>
        : std::true_type {};

public:
    // The largest body a header may announce; a larger number counts as a bad header. The
    // receive buffer never holds more than one such body, whatever the IDE sends.
    static constexpr int kMaxBodyLength = 16 * 1024 * 1024;
    // A header line ("Content-Length: " and its number) still without its CR LF at this length
    // is a bad header.
    static constexpr int kMaxHeaderLine = 64;

    // Without a socket server (or while it has no client) messages go to standard output.
    explicit tDAPMsg(tSocketSrv* tcpSrv = nullptr);
    ~tDAPMsg() override;

    // Puts received bytes behind those already buffered, without looking for frames.
    void Append(const QByteArray& bytes);
    // Takes one complete frame body out of the buffer; false when there is none yet.
    bool ExtractFrame(QByteArray& frame);
    // Bytes held in the buffer: those of a frame not yet complete, and any not looked at yet.
    int BufferedBytes() const { return rcvBuffer.size() - rcvStart; }

    // The message as it goes on the wire: the header and the compact UTF-8 JSON.
    static QByteArray FrameMessage(const QJsonObject& object);
    // Numbers the message (its "seq") and writes it. Safe from any thread.
    void SendMessage(const QJsonObject& object);
    // The same for a response to the request numbered requestSeq.
    void SendResponse(const QJsonObject& object, qint64 requestSeq);
    // The same for a response whose body is written straight as JSON text: `header`'s command,
    // success and message, and the one value that `body` writes. The bytes are those the object
    // form would give.
    using BodyWriter = std::function<void(DAP::JsonOut& out)>;
    void SendResponse(const DAP::Response& header, qint64 requestSeq, const BodyWriter& body);
    // A response of any class to the request numbered requestSeq: straight as JSON text when its
    // class writes its body so (writeBody), else through its object.
    template <typename R>
    void SendResponseOf(R& response, qint64 requestSeq) {
        if constexpr (WritesBody<R>::value) {
            SendResponse(response, requestSeq,
                         [&response](DAP::JsonOut& out) { response.writeBody(out); });
        } else {
            QJsonObject json;
            response.toJson(json);
            SendResponse(json, requestSeq);
        }
    }
    // The same for an event: `header`'s name, and the one value that `body` writes.
    void SendEvent(const DAP::Event& header, const BodyWriter& body);
    // The seq of the last message written; 0 before the first.
    qint64 LastSeq();
    // Where the written messages go in place of standard output (for tests and fuzzing, which
    // read them in memory); each call gets one framed message, in order, under the writer's lock.
    using Sink = std::function<void(const QByteArray& message)>;
    void SetSink(Sink sink) { sink_ = std::move(sink); }

    // A "ZEK/log" event with the level letter ('E', 'I', 'W', other: console), and the same text
    // as an output event that every client shows: information and console texts in "console",
    // warnings and errors in "important".
    void SendLog(int level, const QString& text);
    // The same with the ZEK/log event marked as a notification.
    void SendNotify(int level, const QString& text);
    // A log point's text: its ZEK/log event (level 'W'), and an output event in "console" at the
    // breakpoint's source and line (counted as the client counts lines).
    void SendLogPoint(const QString& text, const DAP::Source& source, int line);
    // An output event alone.
    void SendOutput(const QString& category, const QString& text);
    // The event "ZEK/" + name with the body text (left out when empty).
    void SendCustomEvent(const QString& name, const QString& body);

public slots:
    // A block of input bytes, as the reader hands them on.
    void ReceiveBytes(const QByteArray& bytes);
    // One input byte, in the low 8 bits.
    void ReceiveChar(int message);

signals:
    // The message lives until the receivers return; a receiver that needs a value later copies
    // it. A receiver may process events, so further frames can be emitted before it returns.
    void RequestReceived(DAP::Request* request);
    void EventReceived(DAP::Event* request);

private:
    void TakeNextBytes();
    bool Look(QByteArray& frame);
    void ScanByte(int at);
    int NextNameStart(int from, int to) const;
    void Rescan();
    void ResetScan();
    void DropHeld();
    void HandleFrame(const QByteArray& frame);
    // A frame that cannot be taken: answered when it names a request, else reported.
    void Reject(const QString& problem, bool answer, qint64 seq, const QString& command);
    // The same for bytes the framer throws away; what of a request they hold is answered.
    void RejectBytes(const QString& problem, const QByteArray& bytes);
    void SendLogEvent(int level, const QString& text, bool notify, const DAP::Source* source,
                      int line);
    void Write(const QJsonObject& object, bool response, qint64 requestSeq);
    // A message written straight as JSON text: `members` writes its members, given its seq.
    void WriteStraight(const std::function<void(DAP::JsonOut&, qint64 seq)>& members);
    static int PutHeader(QByteArray& message);
    // The log line of a written message whose JSON is its last `length` bytes.
    static void LogWritten(const QByteArray& message, int length);
    // Hands a framed message to the client's channel; under the writer's lock.
    void Deliver(const QByteArray& message);

    tSocketSrv* tcpSrv;
    // The writer's lock and the seq of the last message written under it.
    std::mutex writeLock;
    qint64 lastSeq = 0;
    Sink sink_;
    // Received bytes. The framer's buffer is [rcvStart, rcvSeen): the bytes it has looked at and
    // not yet taken or dropped; those from rcvSeen on have arrived but are still to be looked at.
    QByteArray rcvBuffer;
    int rcvStart = 0;
    int rcvSeen = 0;
    int frameState = 0;     // 0: waiting for a header; 1: waiting for the body
    int bodyLength = 0;     // announced by the current header; 0 outside state 1
    bool lookAgain = false; // the last look took a frame: look once more before the next byte
    // Bytes dropped since the buffer last began at a header or was emptied; they still count
    // towards the 24 bytes the framer waits for, as if they were held.
    int dropped = 0;
    // State 0's scan of the buffer: how many bytes of the header name end it, where the first
    // whole header name begins and where the CR LF after it is (offsets in rcvBuffer, or -1).
    int nameMatched = 0;
    int headerAt = -1;
    int lineEnd = -1;
};
