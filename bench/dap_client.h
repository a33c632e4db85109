// A DAP client over the pipes of a built adapter that a benchmark started, one frame at a time.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <cstdio>
#include <cstdlib>

namespace bench {

// A DAP client over the adapter's pipes, one frame at a time.
class Client {
public:
    explicit Client(QProcess& p) : p_(p) {}

    int Send(const QString& command, const QJsonObject& arguments = {}) {
        QJsonObject r{{"type", "request"}, {"seq", ++seq_}, {"command", command}};
        if (!arguments.isEmpty()) r["arguments"] = arguments;
        const QByteArray body = QJsonDocument(r).toJson(QJsonDocument::Compact);
        p_.write("Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        p_.waitForBytesWritten(-1);
        return seq_;
    }

    QJsonObject Next() {
        for (;;) {
            const int end = buffer_.indexOf("\r\n\r\n");
            if (end >= 0) {
                const int length = buffer_.mid(16, end - 16).toInt();
                if (buffer_.size() >= end + 4 + length) {
                    const QByteArray body = buffer_.mid(end + 4, length);
                    buffer_.remove(0, end + 4 + length);
                    return QJsonDocument::fromJson(body).object();
                }
            }
            if (!p_.waitForReadyRead(10000)) {
                std::fprintf(stderr, "bench: the adapter went silent\n");
                std::exit(1);
            }
            buffer_ += p_.readAllStandardOutput();
        }
    }

    // Reads until the response to seq and, when named, the event have both come; returns the
    // response, and the event through *got.
    QJsonObject Await(int seq, const char* event = nullptr, QJsonObject* got = nullptr) {
        QJsonObject response;
        bool answered = false;
        bool seen = event == nullptr;
        while (!answered || !seen) {
            const QJsonObject m = Next();
            if (m["type"] == "response" && m["request_seq"].toInt() == seq) {
                answered = true;
                response = m;
            }
            if (event != nullptr && m["type"] == "event" && m["event"] == event) {
                seen = true;
                if (got != nullptr) *got = m;
            }
        }
        return response;
    }

private:
    QProcess& p_;
    QByteArray buffer_;
    int seq_ = 0;
};

} // namespace bench
