// The DAP channel on the main thread: takes what the input's reader has framed and read
// (input_frames.h) and emits the requests and events; frames and writes every outgoing message.
//
// It is the adapter's one writer: every message it sends, response or event, gets its seq here,
// 1 for the first and one more for each after it, under the lock that also covers its hand-over
// to the channel, so the numbers rise by one on the wire whichever threads send. A response
// echoes its request's seq as request_seq whole, whatever its size.
//
// No sender waits on the client: standard output is written by a thread of its own
// (platform/descriptor_writer.h), as a socket's client is (platform/stream_link.h), and what
// waits to go out is bounded by the main thread's pause (output_pause.h). What the input's reader
// answers at once past its bound is written while what waits stays within that bound; past it,
// the answer is owed: kept short (the request's seq and command, owed_answers.h) and written as
// soon as the client has taken enough, by whichever thread sees it take (the writing thread of
// standard output or of the socket), so that every request gets its answer however slowly the
// client reads. Only past that bound is an answer dropped, counted and said in the log: a client
// that reads nothing never makes the adapter hold more for it. When the object goes, the answers
// still owed are written, and what is still waiting is given kLastWrites to go out.
//
// A frame that cannot be taken is never passed over in silence: a request whose seq and command
// can be read is answered with an error response naming the problem (request_seq 0 when the seq
// of a message that parses is not a whole number); anything else dropped is said in an
// "important" output event, a few of a run one by one and the rest in a count (input_reader.h).
//
// The channel is UTF-8, as the protocol defines it: frames are kept and parsed as the bytes that
// arrived, and written as the UTF-8 of the compact JSON with Content-Length counting bytes.
// Windows-1252 belongs to the server side only.
#pragma once

#include "adapter/dap/input_reader.h"
#include "adapter/dap/output_pause.h"
#include "adapter/dap/owed_answers.h"
#include "adapter/dap/protocol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

class tSocketSrv;

namespace platform {
class DescriptorWriter;
}

namespace DAP {
class Event;
class JsonOut;
struct Received;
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
    static constexpr std::chrono::milliseconds kLastWrites{500};

    // Without a socket server (or while it has no client) messages go to standard output (or to
    // the descriptor `output`, for tests).
    explicit tDAPMsg(tSocketSrv* tcpSrv = nullptr, int output = 1);
    ~tDAPMsg() override;

    // For the standard-input reader's main thread side (input_frames.h): whether requests may be
    // taken now, as what waits to go out to standard output says (output_pause.h). Once such a
    // pause ends, outputResumed is emitted.
    bool MayTake() { return stdoutPause_.MayTake(); }
    // Whether messages go to standard output (rather than to a socket server's client).
    bool WritesStandardOutput() const { return tcpSrv == nullptr; }
    // Waits until what was written to standard output so far has gone out, at most `wait`;
    // whether it has (tests).
    bool Flush(std::chrono::milliseconds wait = std::chrono::milliseconds(5000));

    // What the input's reader turned away at its bound (input_frames.h), answered in words: a
    // request with an error response saying the adapter is busy, anything refused with its
    // refusal; at once, or owed until the client takes what is written to it. Whether it is
    // answered (false: dropped past the owed answers' bound). Safe from any thread.
    bool TurnAway(const DAP::Received& piece, qint64 waiting);
    // On the thread that writes to the client, after bytes went out: those still waiting. The
    // answers owed are written once they fit.
    void OutputTaken(qint64 queued);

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
    // One piece of the input as the reader framed and read it: a message emitted, or what is
    // refused answered.
    void Take(const DAP::Received& piece);
    // Input bytes fed straight to this object (tests, the fuzz targets): framed and read here, on
    // the calling thread, and taken as the reader's pieces are.
    void ReceiveBytes(const QByteArray& bytes);
    // One input byte, in the low 8 bits.
    void ReceiveChar(int message);

signals:
    // The message lives until the receivers return; a receiver that needs a value later copies
    // it. A receiver may process events, so further frames can be emitted before it returns.
    void RequestReceived(DAP::Request* request);
    void EventReceived(DAP::Event* request);
    // On the main thread: standard output's client has taken enough for requests to be taken
    // again.
    void outputResumed();

private:
    // The members of a message written straight as JSON text, given its seq.
    using Members = std::function<void(DAP::JsonOut&, qint64 seq)>;

    // What a piece is answered with, when it is not a message taken (or it is turned away).
    static DAP::OwedAnswer AnswerOf(const DAP::Received& piece);
    // Under the writer's lock: the answer to a piece that is not taken, owed or not: an error
    // response when it names a request by its seq, else an important output.
    void Say(const DAP::OwedAnswer& owed);
    // Under the writer's lock: writes the answers owed while they fit (Room).
    void SayOwed();
    // Under the writer's lock: whether the input's reader's answers may go out now, within what
    // the client is allowed to leave waiting.
    bool Room();
    void WriteOutput(const QString& category, const QString& text);
    // Under the writer's lock: bytes that wait to go out to the client.
    qint64 Queued();
    // Any thread: bytes that wait to go out to standard output.
    qint64 StdoutQueued();
    void SendLogEvent(int level, const QString& text, bool notify, const DAP::Source* source,
                      int line);
    void Write(const QJsonObject& object, bool response, qint64 requestSeq);
    // A message written straight as JSON text: `members` writes its members, given its seq.
    // Held: under the writer's lock.
    void WriteStraight(const Members& members);
    void WriteStraightHeld(const Members& members);
    static int PutHeader(QByteArray& message);
    // The log line of a written message whose JSON is its last `length` bytes.
    static void LogWritten(const QByteArray& message, int length);
    // Hands a framed message to the client's channel; under the writer's lock.
    void Deliver(const QByteArray& message);

    tSocketSrv* tcpSrv;
    int output_;
    // The writer's lock and the seq of the last message written under it.
    std::mutex writeLock;
    qint64 lastSeq = 0;
    Sink sink_;
    // Standard output's writer, made with the first message that goes there (under the lock),
    // and the same, read without the lock by the main thread before each request.
    std::unique_ptr<platform::DescriptorWriter> stdout_;
    std::atomic<platform::DescriptorWriter*> stdoutWriter_{nullptr};
    DAP::OutputPause stdoutPause_;
    // Under the lock: the input's reader's answers owed, those said since the owing began, and
    // those dropped past the bound since the last one kept; closing_ once the object goes, after
    // the last owed ones were written.
    DAP::OwedAnswers owed_;
    long owedSaid_ = 0;
    long dropped_ = 0;
    bool closing_ = false;
    // Whether answers are owed, also read without the lock by the writing threads.
    std::atomic<bool> owing_{false};
    // The reader of the bytes fed straight to this object.
    DAP::InputReader reader_;
};
