// What one piece of the framer's output comes to once read: the message to take, or what is
// refused and how it is answered. It is read once, where the input is read (the reader's thread,
// while the main thread may be stuck), with the JSON reader and the decoder, and the main thread
// takes the result as it is: so the ending check (ending_requests.h) and the main thread see
// the same messages, by construction.
//
// A frame that cannot be taken is never passed over in silence: a request whose seq and command
// can be read is answered with an error response naming the problem (request_seq 0 when the seq
// of a message that parses is not a whole number); anything else dropped is said in an
// "important" output event (past the first few of a run, in a count: input_reader.h), a request
// whose seq cannot be read too. A body that the framer cut short at a header inside it
// (Piece::cut) is such a frame: it is refused without being taken, and what came of it is read
// for its request.
//
// A seq is read from the bytes where it is whole, never from text cut in the middle of its
// number: from a "seq" member whose number ends inside the text, or from the message that the
// refused bytes begin, where those that follow them up to the next header complete it as JSON
// (ReadRefusal, whole). So a body counted short that ends in "seq":7 of "seq":77 is never taken
// for request 7; the input's reader (input_reader.h) follows such a body to its end.
//
// Reading logs the frame ("DAP Rcv"), with every connection token masked (log_mask.h); what is
// refused is logged by whoever says it (Received::logged).
#pragma once

#include "adapter/dap/decoder.h"
#include "adapter/dap/framer.h"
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
    // A frame whose body is not JSON at all: its length was most likely miscounted (characters
    // for bytes, a zero byte that something dropped), and the next header may begin inside it.
    // cutShort: the body may be a message cut short (the JSON reader ran out of bytes at its
    // end), which the bytes behind it may complete.
    bool unframed = false;
    bool cutShort = false;
};

// Reads one piece of the framer's output. A body that is not JSON (unframed) is refused without
// its request read: ReadRefusal reads it.
Received Read(const Framer::Piece& piece);
// Reads the request of refused bytes, from text: their bytes completed by those that followed
// them up to the next header or the input's end (whole), or not (as far as they came). Whole
// text that parses as a JSON object is read as the decoder reads a message; anything else as
// salvageRequest does (shown: what it found in the text already). A request whose seq cannot be
// read is said, not answered. The length is the refused body's Content-Length.
void ReadRefusal(Received& refusal, const QByteArray& text, bool whole, int length,
                 const SalvagedRequest* shown = nullptr);

} // namespace DAP
