/*
 * Turns one framer piece into a Received. A dropped header part, a body cut at a header, a body
 * that is not JSON, a non-object and a decode failure each become a refusal with a problem clause,
 * a log line and, where they can be read, the request's seq and command. A decoded message is
 * returned with its size. ReadWhole and ReadUnended add to a refusal using what ObjectEnd found:
 * the first parses the completed object and says whether its request can be answered, the second
 * says why no whole object came.
 */
#include "adapter/dap/received.h"

#include "adapter/dap/decoder.h"
#include "adapter/dap/log_mask.h"
#include "adapter/dap/quoted_name.h"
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

} // namespace

void ReadWhole(Received& refusal, const QByteArray& text, const ObjectEnd& end, int length) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    // If the whole message still fails to parse or is no object, its seq cannot be read. At most a
    // command seen in the raw text is named, and nothing is answered.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        // Its body's own refusal says why, where the message is the body.
        if (text.size() != length)
            refusal.problem += QStringLiteral("; the message it begins is not valid JSON either "
                                              "(%1 at offset %2)")
                                   .arg(error.errorString())
                                   .arg(error.offset);
        // The noted command is raw text with its escapes unresolved, hence "seems".
        if (!end.Command().isEmpty()) {
            refusal.names = true;
            refusal.named = QString::fromUtf8(end.Command());
            refusal.problem += QStringLiteral("; it seems to be the request %1, whose seq could "
                                              "not be read")
                                   .arg(QuotedName(refusal.named));
        }
        return;
    }
    // Compares the object's real extent with Content-Length. With length 40 and a 52-byte object
    // it adds "falls 12 bytes short". With length 60 and a 52-byte object it adds "runs 8 bytes
    // past".
    if (text.size() > length)
        refusal.problem += QStringLiteral("; its Content-Length (%1) falls %2 bytes short of the "
                                          "message, which the bytes behind it complete")
                               .arg(length)
                               .arg(text.size() - length);
    else if (text.size() < length)
        refusal.problem +=
            QStringLiteral("; its Content-Length (%1) runs %2 bytes past the message")
                .arg(length)
                .arg(length - text.size());
    // The message's own members, at its top: never one nested in its arguments.
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QLatin1String("type"));
    const QJsonValue command = object.value(QLatin1String("command"));
    qint64 seq = 0;
    // A seq that ReadSeq cannot read, or one of 0 or below, leaves whole false, so no answer is
    // sent.
    const bool whole = ReadSeq(object.value(QLatin1String("seq")), &seq) && seq > 0;
    // Comparing with a string value catches both a missing type and a type that is not a string.
    if (type != QJsonValue(QStringLiteral("request"))) {
        refusal.problem += type.isString() ? QStringLiteral("; it is no request: its type is %1")
                                                 .arg(QuotedName(type.toString()))
                                           : QStringLiteral("; it is no request: it has no type");
        if (command.isString())
            refusal.problem +=
                QStringLiteral(" (its command is %1)").arg(QuotedName(command.toString()));
        return;
    }
    // From here on it reads as a request, so names is set even when it is not answered and it is
    // said on its own.
    refusal.names = true;
    refusal.command = command.toString();
    // When answered, the problem stays as it is, and command and seq make the error response.
    if (whole) {
        refusal.answer = true;
        refusal.seq = seq;
        return;
    }
    // toString gives an empty string for a command that is not a string, so named is then empty.
    refusal.named = refusal.command;
    refusal.problem += command.isString()
                           ? QStringLiteral("; it is the request %1, whose seq is not a positive "
                                            "whole number")
                                 .arg(QuotedName(refusal.command))
                           : QStringLiteral("; it is a request whose seq is not a positive whole "
                                            "number");
}

void ReadUnended(Received& refusal, const ObjectEnd& end, Unended why) {
    // Text that begins no object shows no request: its refusal says enough.
    if (end.Where() == ObjectEnd::kNone || end.Where() == ObjectEnd::kBefore) return;
    const QString unended =
        why == Unended::kHeader  ? QStringLiteral("the message it begins does not end before the "
                                                  "next header")
        : why == Unended::kInput ? QStringLiteral("the message it begins does not end before the "
                                                  "input's end")
                                 : QStringLiteral("the message it begins does not end within the "
                                                  "%1 bytes behind it")
                                       .arg(Framer::kMaxRest);
    // Without a noted command only the reason is appended, and names stays false.
    if (end.Command().isEmpty()) {
        refusal.problem += QStringLiteral("; ") + unended;
        return;
    }
    refusal.names = true;
    refusal.named = QString::fromUtf8(end.Command());
    refusal.problem += QStringLiteral("; it seems to be the request %1, whose seq could not be "
                                      "read: %2")
                           .arg(QuotedName(refusal.named), unended);
}

Received Read(const Framer::Piece& piece) {
    if (!piece.frame) {
        // A dropped header part stands for no body bytes, so its size is 0.
        Received received =
            Refused(QStringLiteral("its header part is not DAP (%1)").arg(piece.problem), 0);
        received.logged = "Header part dropped: " + piece.problem.toUtf8();
        return received;
    }
    const QByteArray& frame = piece.bytes;
    // took is the offset just past the closing brace, so the text and the length passed to
    // ReadWhole are equal. It then adds neither a "not valid JSON either" clause nor a
    // Content-Length clause.
    if (piece.cut) {
        // What came of its body before the next header: the next header ends it, so it is whole.
        Received received = Refused(piece.problem, frame.size());
        received.logged = "Frame cut short: " + piece.problem.toUtf8();
        ObjectEnd end;
        const int took = end.Feed(frame.constData(), frame.size());
        if (end.Where() == ObjectEnd::kClosed)
            ReadWhole(received, frame.left(took), end, took);
        else
            ReadUnended(received, end, Unended::kHeader);
        return received;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(frame, &error);
    if (error.error != QJsonParseError::NoError) {
        // The check keeps UnparsedFrame from being built when INFO is off.
        if (LogsInfo())
            LOG_F(INFO, "DAP Rcv < - [%s]\n",
                  UnparsedFrame(frame.size(), error.errorString()).constData());
        Received received = Refused(QStringLiteral("it is not valid JSON (%1 at offset %2)")
                                        .arg(error.errorString())
                                        .arg(error.offset),
                                    frame.size());
        received.logged = "Error parsing JSon (" + error.errorString().toUtf8() + ")";
        // Its request is read by the input's reader, from the message it begins (input_reader.h).
        received.unframed = true;
        return received;
    }
    if (!document.isObject()) {
        Received received = Refused(QStringLiteral("it is not a JSON object"), frame.size());
        received.logged = "Message not taken: it is not a JSON object";
        return received;
    }
    // LoggedFrame copies and masks the whole frame. Calling it only when INFO is on keeps that
    // cost, and LoggedFrameCount, at zero otherwise.
    if (LogsInfo())
        LOG_F(INFO, "DAP Rcv < - %s\n", LoggedFrame(document.object()).constData());
    DecodedMessage decoded = decodeMessage(document.object());
    // A decode that fails yet recognises a request still sets answer from decoded.request. The
    // error response then goes out under decoded.seq and decoded.command.
    if (!decoded.problems.isEmpty() || !decoded.message) {
        const QString problems = decoded.problems.join(QStringLiteral("; "));
        Received received = Refused(problems, frame.size());
        received.logged = "Message not taken: " + problems.toUtf8();
        received.answer = decoded.request;
        received.seq = decoded.seq;
        received.command = decoded.command;
        return received;
    }
    // A taken message keeps its size too, for the bound on what waits for the main thread.
    Received received;
    received.message = std::move(decoded.message);
    received.size = frame.size();
    return received;
}

} // namespace DAP
