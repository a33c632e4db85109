// The DAP channel on the main thread: gathers the bytes of standard input (or of the TCP
// client) into frames, decodes them and emits the requests and events; frames and writes every
// outgoing message.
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

class tTcpSrv;

class tDAPMsg : public QObject {
    Q_OBJECT

public:
    // The largest body a header may announce; a larger number counts as a bad header. The
    // receive buffer never holds more than one such body, whatever the IDE sends.
    static constexpr int kMaxBodyLength = 16 * 1024 * 1024;
    // A header line ("Content-Length: " and its number) still without its CR LF at this length
    // is a bad header.
    static constexpr int kMaxHeaderLine = 64;

    // Without a TCP server (or while it has no client) messages go to standard output.
    explicit tDAPMsg(tTcpSrv* tcpSrv = nullptr);
    ~tDAPMsg() override;

    // Puts received bytes behind those already buffered, without looking for frames.
    void Append(const QByteArray& bytes);
    // Takes one complete frame body out of the buffer; false when there is none yet.
    bool ExtractFrame(QByteArray& frame);
    // Bytes held in the buffer: those of a frame not yet complete, and any not looked at yet.
    int BufferedBytes() const { return rcvBuffer.size() - rcvStart; }

    // The message as it goes on the wire: the header and the compact UTF-8 JSON.
    static QByteArray FrameMessage(const QJsonObject& object);
    void SendMessage(const QJsonObject& object);
    // A "ZEK/log" event with the level letter ('E', 'I', 'W', other: console) and seq + 1.
    void SendLog(int level, const QString& text, int seq);
    void SendNotify(int level, const QString& text, int seq);
    // The event "ZEK/" + name with the body text (left out when empty) and seq + 1.
    void SendCustomEvent(const QString& name, const QString& body, int seq);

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
    void SendLogEvent(int level, const QString& text, int seq, bool notify);

    tTcpSrv* tcpSrv;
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
