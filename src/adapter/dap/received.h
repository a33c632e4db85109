// What one piece of the framer's output comes to once read: the message to take, or what is
// refused and how it is answered. It is read once, where the input is read (the reader's thread,
// while the main thread may be stuck), with the JSON reader and the decoder, and the main thread
// takes the result as it is: so the ending check (ending_requests.h) and the main thread see
// the same messages, by construction.
//
// A frame that cannot be taken is never passed over in silence: a request whose seq and command
// can be read is answered with an error response naming the problem (request_seq 0 when the seq
// of a message that parses is not a whole number); anything else dropped is said in an
// "important" output event (past the first few of a run, in a count: input_reader.h). A body
// that the framer cut short at a header inside it (Piece::cut) is such a frame: it is refused
// without being taken, and the message that came of it is read for its request.
//
// A refused body's request is read only from its whole message, never from text: the JSON object
// that the body begins, completed where it must be by the bytes behind it (ObjectEnd finds where
// it closes), read by the JSON reader. It is answered when that object's own "type" is "request"
// and its own "seq" a positive whole number; otherwise nothing answers it (an answer under a seq
// read from a number cut short, or from a member nested in its arguments, would answer another
// request), and the words say why, naming the command that the whole message shows, or, where no
// whole message could be had, the one its text seems to show.
//
// Reading logs the frame ("DAP Rcv"), with every connection token masked (log_mask.h); what is
// refused is logged by whoever says it (Received::logged).
#pragma once

#include "adapter/dap/decoder.h"
#include "adapter/dap/framer.h"
#include "adapter/dap/object_end.h"
#include "adapter/dap/protocol.h"

#include <QString>
#include <QtGlobal>
#include <memory>

namespace DAP {

struct Received {
    // A request, an event or a client's response, decoded; null when refused.
    std::unique_ptr<ProtocolMessage> message;
    // Refused: why, as a clause ("it is not valid JSON (...)"); whether it is answered with an
    // error response (it reads as a request, and its seq can be read), with that seq and
    // command. A count of refusals not said one by one (input_reader.h) has counted > 0, and
    // problem is then a sentence of its own.
    QString problem;
    bool answer = false;
    qint64 seq = 0;
    QString command;
    qint64 counted = 0;
    // The error line that the log holds for it once it is said (a run's refusals past the first
    // few are not logged one by one either: input_reader.h).
    QByteArray logged;
    // The input bytes it stands for (its body, or the bytes thrown away with it), for the bound
    // on what waits for the main thread.
    int size = 0;
    // Its words name a request (answered or not): it is said on its own, never hidden in a count
    // of what came before it. One that cannot be answered is said, like junk, only a few times in
    // a run (input_reader.h); `named` is then the command its words name (empty when the request
    // has none), for the count that holds it.
    bool names = false;
    QString named;
    // A frame whose body is not JSON at all: its length was most likely miscounted (characters
    // for bytes, a zero byte that something dropped), and the message it begins may end before
    // its end, or be completed by the bytes behind it: the input's reader reads it
    // (input_reader.h).
    bool unframed = false;
};

// Why the message that refused bytes begin could not be read whole.
enum class Unended : unsigned char {
    kHeader,  // the next header came first
    kInput,   // the input ended first
    kTooLong, // more than Framer::kMaxRest bytes followed the body first
};

// Reads one piece of the framer's output. A body that is not JSON (unframed) is refused without
// its request read: the input's reader reads it with ReadWhole or ReadUnended.
Received Read(const Framer::Piece& piece);
// Reads the request of a refused body from the whole message it begins (`text`: up to and with
// the object's closing brace, which `end` found), whose Content-Length is `length`.
void ReadWhole(Received& refusal, const QByteArray& text, const ObjectEnd& end, int length);
// Says why the message that a refused body begins could not be read, naming the request that
// its text seems to be, if any.
void ReadUnended(Received& refusal, const ObjectEnd& end, Unended why);

} // namespace DAP
