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

// The most bytes before a body's end at which the JSON reader says that a message cut there
// stops: a literal ("fals"), an escape ("\u00e") or a character's UTF-8 cut in its middle is
// reported where it begins.
constexpr int kCutNear = 8;

// Whether the JSON reader's error is one that a valid message cut short at the end of the
// bytes gives: it ran out of bytes inside a value, a name or a container. Anything else (a
// member missing after a comma, a name without its colon far from the end, bytes after the
// value) no bytes behind it can mend.
bool CutShort(const QJsonParseError& error, int size) {
    switch (error.error) {
    case QJsonParseError::UnterminatedObject:
    case QJsonParseError::MissingNameSeparator:
    case QJsonParseError::UnterminatedArray:
    case QJsonParseError::IllegalValue:
    case QJsonParseError::TerminationByNumber:
    case QJsonParseError::IllegalEscapeSequence:
    case QJsonParseError::IllegalUTF8String:
    case QJsonParseError::UnterminatedString:
        return error.offset >= size - kCutNear;
    default:
        return false;
    }
}

// Whether the text ends as a JSON object does (with '}', then blanks): no other is a message,
// and a body of megabytes that cannot be one is not parsed again.
bool EndsAnObject(const QByteArray& text) {
    int at = text.size();
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t' || text[at - 1] == '\r' ||
                      text[at - 1] == '\n'))
        --at;
    return at > 0 && text[at - 1] == '}';
}

} // namespace

void ReadRefusal(Received& refusal, const QByteArray& text, bool whole, int length,
                 const SalvagedRequest* shown) {
    bool parsed = false;
    bool request = false;
    bool seqRead = false;
    qint64 seq = 0;
    QString command;
    if (whole && EndsAnObject(text)) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(text, &error);
        if (error.error == QJsonParseError::NoError && document.isObject()) {
            parsed = true;
            const DecodedMessage decoded = decodeMessage(document.object());
            request = decoded.request;
            seqRead = decoded.seqRead;
            seq = decoded.seq;
            command = decoded.command;
        }
    }
    if (!parsed) {
        const SalvagedRequest found = shown != nullptr ? *shown : salvageRequest(text);
        request = found.command;
        seqRead = found.seq;
        seq = found.number;
        command = found.name;
    }
    if (parsed && text.size() > length)
        refusal.problem += QStringLiteral("; its Content-Length (%1) falls %2 bytes short of the "
                                          "message, which the bytes behind it complete")
                               .arg(length)
                               .arg(text.size() - length);
    else if (parsed && text.size() < length)
        refusal.problem +=
            QStringLiteral("; its Content-Length (%1) runs %2 bytes past the message")
                .arg(length)
                .arg(length - text.size());
    // An answer names the request it answers: without a seq, none can.
    refusal.answer = request && seqRead;
    refusal.seq = refusal.answer ? seq : 0;
    refusal.command = command;
    if (request && !seqRead)
        refusal.problem +=
            QStringLiteral("; it reads as the request \"%1\", whose seq could not be read")
                .arg(command);
}

Received Read(const Framer::Piece& piece) {
    if (!piece.frame) {
        Received received =
            Refused(QStringLiteral("its header part is not DAP (%1)").arg(piece.problem), 0);
        received.logged = "Header part dropped: " + piece.problem.toUtf8();
        return received;
    }
    const QByteArray& frame = piece.bytes;
    if (piece.cut) {
        // What came of its body before the next header: the next header ends it, so it is whole.
        Received received = Refused(piece.problem, frame.size());
        received.logged = "Frame cut short: " + piece.problem.toUtf8();
        ReadRefusal(received, frame, true, frame.size());
        return received;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(frame, &error);
    if (error.error != QJsonParseError::NoError) {
        if (LogsInfo())
            LOG_F(INFO, "DAP Rcv < - [%s]\n",
                  UnparsedFrame(frame.size(), error.errorString()).constData());
        Received received = Refused(QStringLiteral("it is not valid JSON (%1 at offset %2)")
                                        .arg(error.errorString())
                                        .arg(error.offset),
                                    frame.size());
        received.logged = "Error parsing JSon (" + error.errorString().toUtf8() + ")";
        // Its request is read by the input's reader, with what follows it where the body may be
        // a message cut short (input_reader.h).
        received.unframed = true;
        received.cutShort = CutShort(error, frame.size());
        return received;
    }
    if (!document.isObject()) {
        Received received = Refused(QStringLiteral("it is not a JSON object"), frame.size());
        received.logged = "Message not taken: it is not a JSON object";
        ReadRefusal(received, frame, false, frame.size());
        return received;
    }
    if (LogsInfo())
        LOG_F(INFO, "DAP Rcv < - %s\n", LoggedFrame(document.object()).constData());
    DecodedMessage decoded = decodeMessage(document.object());
    if (!decoded.problems.isEmpty() || !decoded.message) {
        const QString problems = decoded.problems.join(QStringLiteral("; "));
        Received received = Refused(problems, frame.size());
        received.logged = "Message not taken: " + problems.toUtf8();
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

} // namespace DAP
