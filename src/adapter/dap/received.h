// What one piece of the framer's output comes to once read: the message to take, or what is
// refused and how it is answered. It is read once, where the input is read (the reader's thread,
// while the main thread may be stuck), with the JSON reader and the decoder, and the main thread
// takes the result as it is: so the ending check (ending_requests.h) and the main thread see
// the same messages, by construction.
//
// A frame that cannot be taken is never passed over in silence: a request whose seq or command
// can be read is answered with an error response naming the problem (request_seq 0 when its
// seq is not a whole number); anything else dropped is said in an "important" output event
// (tDAPMsg::Take). A body that the framer cut short at a header inside it (Piece::cut) is such a
// frame: it is refused without being parsed, and what came of it is read for its request.
//
// Reading logs the frame ("DAP Rcv"), with every connection token masked (log_mask.h).
#pragma once

#include "adapter/dap/framer.h"
#include "adapter/dap/protocol.h"

#include <QString>
#include <QtGlobal>
#include <memory>

namespace DAP {

struct Received {
    // A request, an event or a client's response, decoded; null when refused.
    std::unique_ptr<ProtocolMessage> message;
    // Refused: why, as a clause ("it is not valid JSON (...)"); whether it reads as a request,
    // answered with an error response; and that request's seq (0 when none could be read) and
    // command.
    QString problem;
    bool answer = false;
    qint64 seq = 0;
    QString command;
    // The input bytes it stands for (its body, or the bytes thrown away with it), for the bound
    // on what waits for the main thread.
    int size = 0;
    // A frame whose body is not JSON at all: its length was most likely miscounted (characters
    // for bytes, a zero byte that something dropped), and the next header may begin inside it.
    bool unframed = false;
};

// Reads one piece of the framer's output.
Received Read(const Framer::Piece& piece);
// Reads the piece that framer has just given; a body that is not JSON has the framer search it
// for the next header (Framer::Reread), before anything more is appended to it.
Received ReadFrom(Framer& framer, const Framer::Piece& piece);

} // namespace DAP
