// The controller in process: a recording connection thread in place of the server connection,
// requests fed as framed bytes through the real framer, and the frames it writes read back from
// the writer's sink, in the order the writer numbered them.
#pragma once

#include "adapter/controller/dap_protocol.h"
#include "adapter/dap/dap_msg.h"
#include "messages/catalogue.h"
#include "support/qt_app.h"
#include "support/recording_thread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

namespace controllertest {

// Every frame in the text, in order; a text that is not frames fails the test.
inline QList<QJsonObject> Frames(const std::string& text) {
    QList<QJsonObject> frames;
    size_t pos = 0;
    const std::string header = "Content-Length: ";
    while (pos < text.size()) {
        EXPECT_EQ(text.compare(pos, header.size(), header), 0) << "not a frame at " << pos;
        if (text.compare(pos, header.size(), header) != 0) break;
        const size_t end = text.find("\r\n\r\n", pos);
        const size_t length = std::stoul(text.substr(pos + header.size(), end - pos));
        const std::string body = text.substr(end + 4, length);
        frames.append(QJsonDocument::fromJson(QByteArray::fromStdString(body)).object());
        pos = end + 4 + length;
    }
    return frames;
}

class Controller {
public:
    // The controller takes the thread over (a recording one unless given).
    explicit Controller(testsupport::RecordingThread* server = nullptr) {
        testsupport::QtApp();
        thread = server != nullptr ? server : new testsupport::RecordingThread();
        thread->keepQueued = true;
        transport = NewTransport();
        protocol = std::make_unique<tDAPProtocol>(transport, thread);
    }
    // With the real connection thread in place of the recording one (thread stays null).
    explicit Controller(TDebuggerThread* real) {
        testsupport::QtApp();
        thread = nullptr;
        transport = NewTransport();
        protocol = std::make_unique<tDAPProtocol>(transport, real);
    }
    ~Controller() { protocol.reset(); }

    // Feeds one request frame through the framer; returns the frames written meanwhile.
    QList<QJsonObject> Request(int seq, const QString& command,
                               const QJsonObject& arguments = QJsonObject()) {
        return Capture([&] { Feed(seq, command, arguments); });
    }

    // Feeds one request frame through the framer.
    void Feed(int seq, const QString& command, const QJsonObject& arguments = QJsonObject()) {
        QJsonObject request{{"type", "request"}, {"seq", seq}, {"command", command}};
        if (!arguments.isEmpty()) request["arguments"] = arguments;
        const QByteArray body = QJsonDocument(request).toJson(QJsonDocument::Compact);
        const QByteArray frame =
            "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        transport->ReceiveBytes(frame);
    }

    // A server message handed to the controller as the connection thread does.
    QList<QJsonObject> Server(TMessage* message) {
        return Capture([&] { protocol->MessageReceived(message); });
    }

    // The frames written while f runs.
    template <typename F>
    QList<QJsonObject> Capture(F&& f) {
        const std::size_t from = Written().size();
        f();
        return Frames(Written().substr(from));
    }

    // Everything written since construction, as the client would read it.
    std::string Written() {
        const std::lock_guard<std::mutex> lock(writtenLock);
        return written;
    }

    // The single response among the frames.
    static QJsonObject ResponseOf(const QList<QJsonObject>& frames) {
        QJsonObject found;
        int count = 0;
        for (const QJsonObject& f : frames) {
            if (f["type"] == "response") {
                found = f;
                ++count;
            }
        }
        EXPECT_EQ(count, 1);
        return found;
    }
    static QList<QJsonObject> EventsOf(const QList<QJsonObject>& frames, const QString& name) {
        QList<QJsonObject> events;
        for (const QJsonObject& f : frames) {
            if (f["type"] == "event" && f["event"] == name) events.append(f);
        }
        return events;
    }

    testsupport::RecordingThread* thread;
    tDAPMsg* transport;
    std::unique_ptr<tDAPProtocol> protocol;

private:
    // The writer hands each message to the sink under its lock, from whichever thread wrote it.
    tDAPMsg* NewTransport() {
        auto* msg = new tDAPMsg(nullptr);
        msg->SetSink([this](const QByteArray& message) {
            const std::lock_guard<std::mutex> lock(writtenLock);
            written.append(message.constData(), static_cast<std::size_t>(message.size()));
        });
        return msg;
    }

    std::mutex writtenLock;
    std::string written;
};

// A get-action as the server sends it: pending, on channel 3.
inline std::unique_ptr<MESSAGE_YB_DBGGETACTION> GetAction(const char* source, int line,
                                                          uint16_t channel = 3) {
    auto m = std::make_unique<MESSAGE_YB_DBGGETACTION>(channel);
    m->source = source;
    m->line = line;
    return m;
}

} // namespace controllertest
