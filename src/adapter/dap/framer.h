// The one framer of the DAP input, whichever channel carries it (standard input, a TCP or a
// Unix-domain socket's client): cuts the received bytes into frame bodies, and says why it drops
// what it cannot take. It runs wherever the input is read; nothing here writes, parses JSON or
// knows threads.
//
// A frame is read as DAP's base protocol has it: a header part of "name: value" fields, each
// ended by CR LF, in any order, names in any case, blanks allowed after the colon (and before the
// CR LF), the part ended by a blank line; then exactly Content-Length bytes of body, which the
// JSON reader judges (the framer looks in it only for a header line, below). Content-Length is
// required, a
// number from 1 to kMaxBodyLength (leading zeros allowed); Content-Type is allowed; each comes once
// at most, and nothing else may come. A zero byte never belongs to a frame: it is dropped as it
// arrives, on every channel.
//
// A client's mistake costs what it got wrong and no more. DAP frames follow each other with no
// line end between them, so what comes after a mistake is found wherever it begins. Past a
// mistake, a header line is found where the name Content-Length (in any case) and its colon stand
// in a run, the bytes behind the last raw LF or quote, and the run's LF comes before any quote:
// the line found begins at the run's first such name and ends at that LF. No valid JSON message
// holds one, wherever a search begins in it: the name is no JSON token, so in JSON it lies in a
// string, which a quote ends before any raw line end. So no message is ever cut by one, and any
// other text (the name inside a string, a name without its colon) is body or junk, passed over
// where it stands. A line found is read as a header line at a frame's start is: one that breaks
// a rule (a length of 0, past kMaxBodyLength or no number, an LF without its CR, longer than
// kMaxHeaderLine) is dropped and said, behind a mistake as with nothing before it.
// - A header part that breaks a rule is dropped, with a piece that says why, at the byte that
//   shows it: a name's first byte that no allowed name has there (the first letter of an HTTP
//   request line, of a Host or Origin header), else the end of the line that breaks a rule (or
//   its growth past kMaxHeaderLine bytes without an end). Reading then resumes at the next header
//   line found, inside the dropped line too; what comes before it is passed over unannounced. A
//   line too long is said once, however many names it holds.
// - A field that comes a second time in one header part shows a header line left without its
//   blank line: the part is dropped up to and with the field's first line, and the rest goes on
//   as a part of its own, so the frame whose header begins there is taken.
// - A body is checked for a header line found as it arrives, and cut short at the first one that
//   lies inside it, its LF included: the body's length was counted long (a zero byte that
//   something dropped, a client that counts UTF-16 units and so every body twice), and the frame
//   that begins there is read at once, however many miscounted ones came before it, without
//   waiting for the bytes that the miscounted length still asks for. What came of the body before
//   it is given as a body cut short (Piece::cut), for the reader to refuse and answer.
// - A body that comes whole and that the JSON reader finds to be no message at all (its length
//   counted short, in characters rather than bytes; counted long by less than a header line) is
//   searched again (Reread) where a line found can begin: in its last run (a line whose LF lies
//   past the body), or right behind it.
// The part that a header line found so begins is read as DAP's base protocol has it, and takes a
// body only when that body begins with '{' (after blanks), as every DAP body does.
//
// So every byte of a body is checked once, and those of its last run searched again: no byte
// lies in two bodies given whole, and what the framer gives stays in proportion to the input,
// however the client nests headers in what it sends. Every drop is given, with why; how many of
// them are said is the reader's to bound (input_reader.h).
//
// A body read again is followed to the next header line found: the bytes that the search passes
// over behind it are kept (TheRest, up to kMaxRest of them), so that the reader can read the
// message that the body began, completed by them. The search holds back only what may still
// begin a line found (a run's first name, until its LF or a quote shows whether it begins one,
// else the last bytes that may begin the name), so the rest holds every byte before that (a JSON
// object's closing brace) as soon as it has come; past kMaxRest bytes behind the body, and no
// line found, the rest is its first kMaxRest bytes. Nothing else that the search passes over is
// kept: away from a rest, a line already too long keeps only its last bytes.
//
// Which frames are taken, and where parts are dropped, depends on the bytes alone (and on which
// bodies were read again), never on how they were cut into blocks: each decision is made at the
// byte that settles it. Only what a reason quotes of a line dropped at its name may differ: the
// bytes of it that have arrived.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace DAP {

class Framer {
public:
    // The largest body a header may announce; a larger number is a bad header. The buffer never
    // holds more than one such body, whatever the client sends.
    static constexpr int kMaxBodyLength = 16 * 1024 * 1024;
    // The most bytes of a header line, without its CR LF.
    static constexpr int kMaxHeaderLine = 256;
    // The most bytes of a body's rest that are kept (Rest): far more than a length counted in
    // characters leaves behind a request.
    static constexpr int kMaxRest = 64 * 1024;

    // What the framer gave: a frame's body, or a header part dropped.
    struct Piece {
        bool frame = false;
        // The frame's body (cut short: what came of it before the header inside it); empty for
        // what is dropped.
        QByteArray bytes;
        // A frame's body that a header inside it cut short: no message; problem says why, as a
        // clause ("its Content-Length (120) runs past ...").
        bool cut = false;
        // Why the header part was dropped, as a phrase ("a header without Content-Length"). The
        // bytes it quotes are shown only until the first header part has been taken: after it,
        // a bad line is most often the rest of a body whose length was counted short, which may
        // hold a launch's connection token, so only their count is given.
        QString problem;
    };

    // What follows the body read again last (Reread), up to the next header line found.
    struct Rest {
        enum State : unsigned char {
            kOpen,    // the next header has not been found yet: more of the rest may come
            kHeader,  // found: the rest is whole
            kTooLong, // past kMaxRest bytes, and no line found: the rest is not followed further
        };
        State state = kOpen;
        // The bytes the search passed over behind the body, in order (zero bytes are no part of
        // the stream); none when the header begins inside the body (its length was counted long
        // by less than a header line).
        QByteArray bytes;
    };

    // Puts received bytes behind those already buffered, without looking for frames.
    void Append(const QByteArray& bytes);
    // The next frame or dropped header part, in the order of the bytes; false when the bytes
    // buffered give neither yet.
    bool Next(Piece& piece);
    // The frame that the last Next gave was no message (its body is not JSON): its bytes are
    // searched for the next header from where one can begin (its last run, behind its last LF or
    // quote), as after a dropped part, and what the search passes over behind
    // it is its rest (TheRest). Only right after that Next, before anything is appended; nothing
    // for a body cut short.
    void Reread();
    // What has followed the body read again last, as far as the bytes have come; meaningful only
    // after a Reread, until the next one.
    const Rest& TheRest() const { return rest_; }
    // Bytes held: the current header line, a body not yet whole, or what may begin a whole
    // header line.
    int BufferedBytes() const { return buffer_.size() - start_; }
    // Whether a whole header part has been taken: the stream has shown that it speaks DAP.
    bool HeaderTaken() const { return headerTaken_; }

private:
    enum class State : unsigned char { Line, Body, Search };
    // A header part's fields, as a line names them.
    enum Field : unsigned char { kNone, kLength, kType };

    // One step in each state: whether it must wait for bytes, gave a piece, or goes on
    // (framer.cpp's Step).
    int TakeLine(Piece& piece);
    int TakeBody(Piece& piece);
    // Where in the body the first header line that lies inside it begins, checking its first
    // `held` bytes; -1 while there is none.
    int HeaderInside(int held);
    // Gives the body up to `at` as cut short; the header part found there is read next.
    int Cut(Piece& piece, int at);
    // Passes over bytes up to the next header line found, wherever it begins: a step, which
    // gives a piece when the line found is too long (the line is dropped, said once).
    int Search(Piece& piece);
    // No line end has come yet: passes over what cannot begin a line found, keeping the first
    // name of the run while its line may still end within the bound.
    void PassOver(int end);
    // Keeps what a problem may show of a line found too long, which the search passes over.
    void Remember(const char* line);
    QString LongLine(const char* line, int size) const;
    // The search has passed over the bytes from start_ up to `to` (and found a line there, whose
    // LF is at `lf`): those behind the body read again belong to its rest.
    void Follow(int to, bool found, int lf = -1);
    // Checks a whole header line (without its CR LF) and takes its field; empty when it passes.
    // A field that the part holds already is not taken: *again names it.
    QString LineProblem(const char* line, int size, Field* again);
    // Drops the header part; reading resumes at the next header from resumeAt on.
    int Drop(Piece& piece, const QString& problem, int resumeAt);
    // Drops it at the byte `at` of the line, which no allowed name has there.
    int DropName(Piece& piece, const char* line, int held, int at);
    // A field that came again: the part up to and with its first line goes, the rest stays.
    int DropBefore(Piece& piece, Field again);
    // Fills the piece with a drop.
    int Dropped(Piece& piece, const QString& problem);
    // The bytes as a problem may show them (see Piece::problem).
    QString Shown(const char* bytes, int size) const;
    void NewPart();
    void NewLine();

    // The bytes from start_ on are held; what comes before has been taken or dropped. passed_
    // bytes of the stream have been cut off the front of buffer_.
    QByteArray buffer_;
    int start_ = 0;
    qint64 passed_ = 0;
    State state_ = State::Line;
    // Line: start_ is the line's first byte, the first `named_` bytes of it are those of an
    // allowed name, and nameDone_ once its colon (or a blank line's CR) has come; its first
    // `searched_` bytes hold no LF.
    int named_ = 0;
    bool nameDone_ = false;
    int searched_ = 0;
    // The header part's fields in the order of their lines (kNone: no such line yet), its
    // Content-Length (-1 before its line) and whether its Content-Type came.
    Field first_ = kNone;
    Field second_ = kNone;
    int length_ = -1;
    bool typeSeen_ = false;
    bool headerTaken_ = false;
    // Search: the bytes from start_ are those of a run (behind the last LF or quote), which may
    // begin a line found; its first `scanned_` bytes hold no LF or quote, and the first name
    // whose colon lies among them begins at name_ (-1: none). long_: the run's first name begins
    // a line already longer than the bound (said already: longSaid_), which the search passes
    // over up to its LF, keeping only its last bytes, where a name may begin a line within the
    // bound; longShown_ is what a problem may show of it.
    int scanned_ = 0;
    int name_ = -1;
    bool long_ = false;
    bool longSaid_ = false;
    QByteArray longShown_;
    // The header part was found by a search, past a mistake (see TakeBody), and its body's first
    // `blanks_` bytes are blanks.
    bool found_ = false;
    int blanks_ = 0;
    // Body, checked as it comes: its first `checked_` bytes hold no header line that lies inside
    // it; a line that runs past its end begins at `tail_` at the earliest (behind its last LF);
    // where the line found begins (-1: none yet).
    int checked_ = 0;
    int tail_ = 0;
    int cutAt_ = -1;
    // The last frame's body may be read again (Reread), from rereadAt_ in buffer_.
    bool rereadable_ = false;
    int rereadAt_ = 0;
    // The rest of the body read again last; while following_, the search adds to it what it
    // passes over from the stream's byte restFrom_ (the body's end) on.
    Rest rest_;
    qint64 restFrom_ = 0;
    bool following_ = false;
};

} // namespace DAP
