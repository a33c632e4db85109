#include "adapter/dap/received.h"

#include "adapter/dap/decoder.h"
#include "adapter/dap/log_mask.h"
#include "platform/log.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

namespace DAP {

namespace {

bool LogsInfo() {
    return nexlog::IsEnabled(nexlog::Verbosity_INFO);
}

Received Refused(const QString& problem, int size) {
    Received received;
    received.problem = problem;
    received.size = size;
    return received;
}

// Refused bytes in which a request may still be read: what of it shows is answered.
Received RefusedBytes(const QString& problem, const QByteArray& bytes) {
    Received received = Refused(problem, bytes.size());
    received.answer = salvageRequest(bytes, &received.seq, &received.command);
    return received;
}

} // namespace

Received Read(const Framer::Piece& piece) {
    if (!piece.frame) {
        LOG_F(ERROR, "Header part dropped: %s\n", piece.problem.toUtf8().constData());
        return Refused(QStringLiteral("its header part is not DAP (%1)").arg(piece.problem), 0);
    }
    const QByteArray& frame = piece.bytes;
    if (piece.cut) {
        // What came of its body before the next header: its request, if it shows one, is
        // answered.
        LOG_F(ERROR, "Frame cut short: %s\n", piece.problem.toUtf8().constData());
        return RefusedBytes(piece.problem, frame);
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(frame, &error);
    if (error.error != QJsonParseError::NoError) {
        if (LogsInfo())
            LOG_F(INFO, "DAP Rcv < - [%s]\n",
                  UnparsedFrame(frame.size(), error.errorString()).constData());
        LOG_F(ERROR, "Error parsing JSon (%s)\n", error.errorString().toUtf8().constData());
        Received received = RefusedBytes(QStringLiteral("it is not valid JSON (%1 at offset %2)")
                                             .arg(error.errorString())
                                             .arg(error.offset),
                                         frame);
        received.unframed = true;
        return received;
    }
    if (!document.isObject()) {
        LOG_F(ERROR, "Message not taken: it is not a JSON object\n");
        return RefusedBytes(QStringLiteral("it is not a JSON object"), frame);
    }
    if (LogsInfo())
        LOG_F(INFO, "DAP Rcv < - %s\n", LoggedFrame(document.object()).constData());
    DecodedMessage decoded = decodeMessage(document.object());
    if (!decoded.problems.isEmpty() || !decoded.message) {
        const QString problems = decoded.problems.join(QStringLiteral("; "));
        LOG_F(ERROR, "Message not taken: %s\n", problems.toUtf8().constData());
        Received received = Refused(problems, frame.size());
        received.answer = decoded.request;
        received.seq = decoded.seq;
        received.command = decoded.command;
        return received;
    }
    Received received;
    received.message = std::move(decoded.message);
    received.size = frame.size();
    return received;
}

Received ReadFrom(Framer& framer, const Framer::Piece& piece) {
    Received received = Read(piece);
    if (received.unframed) framer.Reread();
    return received;
}

} // namespace DAP
