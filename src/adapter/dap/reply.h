// What a request's handler gives back: the body of its response, or why the request failed. The
// controller's request table turns it into the one response the request gets (see
// controller/request_table.cpp); a handler never writes a response itself.
#pragma once

#include "platform/plain_text.h"

#include <QString>
#include <utility>

namespace DAP {

// The body of a response that has none.
struct NoBody {};

// A failure's words as the client shows them, in a dialog or its console (which obeys ESC
// sequences): they quote what others gave (a path of the launch's, the token's address, an
// expression, a server's words), and are plain text, one line (platform/plain_text.h).
inline QString PlainWords(const QString& message) {
    return QString::fromStdString(platform::PlainText(message.toStdString()));
}

// Why a request failed: its response's message. A handler returns Fail(text).
struct Failure {
    QString message;
    // Whether the client should put the failure in front of the user.
    bool shown = true;
};
inline Failure Fail(const QString& message) {
    return Failure{PlainWords(message), true};
}
// A failure the user asked for (a launch that a disconnect or terminate ended): the client keeps
// it from the user, who would otherwise see an error for pressing Stop.
inline Failure FailUnshown(const QString& message) {
    return Failure{PlainWords(message), false};
}

template <typename Body>
struct Reply {
    // A success with an empty body, or with the one given.
    Reply() = default;
    Reply(Body value) : body(std::move(value)) {}
    // A failure; its response shows the body's empty form.
    Reply(Failure failure)
        : success(false), message(std::move(failure.message)), shown(failure.shown) {}

    // Makes this a failure that still shows what the body holds (a partial answer).
    void SetFailure(const QString& text) {
        success = false;
        message = PlainWords(text);
    }

    Body body{};
    bool success = true;
    // Empty on success: a success carries no message.
    QString message;
    bool shown = true;
};

// What a handler without a body gives back.
using Status = Reply<NoBody>;

} // namespace DAP
