// The DAP channel on the main thread: gathers the bytes of standard input (or of the TCP
// client) into frames, decodes them and emits the requests and events; frames and writes every
// outgoing message.
//
// The channel is UTF-8, as the protocol defines it: frames are kept and parsed as the bytes that
// arrived, and written as the UTF-8 of the compact JSON with Content-Length counting bytes.
// Windows-1252 belongs to the server side only.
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
    // Without a TCP server (or while it has no client) messages go to standard output.
    explicit tDAPMsg(tTcpSrv* tcpSrv = nullptr);
    ~tDAPMsg() override;

    // Takes one complete frame body out of the buffer; false when there is none yet.
    bool ExtractFrame(QByteArray& frame);

    void SendMessage(const QJsonObject& object);
    // A "ZEK/log" event with the level letter ('E', 'I', 'W', other: console) and seq + 1.
    void SendLog(int level, const QString& text, int seq);
    void SendNotify(int level, const QString& text, int seq);
    // The event "ZEK/" + name with the body text (left out when empty) and seq + 1.
    void SendCustomEvent(const QString& name, const QString& body, int seq);

public slots:
    // One input byte, in the low 8 bits.
    void ReceiveChar(int message);

signals:
    // The message lives until the receivers return; a receiver that needs a value later copies
    // it. A receiver may process events, so further frames can be emitted before it returns.
    void RequestReceived(DAP::Request* request);
    void EventReceived(DAP::Event* request);

private:
    void HandleFrame(const QByteArray& frame);
    void SendLogEvent(int level, const QString& text, int seq, bool notify);

    tTcpSrv* tcpSrv;
    QByteArray rcvBuffer; // received bytes not yet taken as a frame
    int frameState = 0;   // 0: waiting for a header; 1: waiting for the body
    int bodyLength = 0;   // announced by the current header; 0 outside state 1
};
