// The one framer of the DAP input, whichever channel carries it (standard input, a TCP or a
// Unix-domain socket's client): cuts the received bytes into frame bodies, and says why it drops
// what it cannot take. It runs wherever the input is read; nothing here writes, parses JSON or
// knows threads.
//
// A frame is read as DAP's base protocol has it: a header part of "name: value" fields, each
// ended by CR LF, in any order, names in any case, blanks allowed after the colon (and before the
// CR LF), the part ended by a blank line; then exactly Content-Length bytes of body, which the
// JSON reader judges (the framer looks at none of its bytes). Content-Length is required, a
// number from 1 to kMaxBodyLength (leading zeros allowed); Content-Type is allowed; each comes once
// at most, and nothing else may come. A zero byte never belongs to a frame: it is dropped as it
// arrives, on every channel.
//
// A header part that breaks a rule is dropped, with a piece that says why, at the byte that
// shows it: a name's first byte that no allowed name has there (the first letter of an HTTP
// request line, of a Host or Origin header), else the end of the line that breaks a rule (or its
// growth past kMaxHeaderLine bytes without an end). Reading then resumes at the next line that
// begins with "Content-Length" (in any case), which begins a header part; everything before it
// is dropped unannounced. So a bad header part never takes a frame that begins on a line of its
// own with it; what it cannot protect is a frame whose header follows a dropped body directly,
// with no line end before it.
//
// Which frames are taken, and where parts are dropped, depends on the bytes alone, never on how
// they were cut into blocks: each decision is made at the byte that settles it. Only what a
// reason quotes of a line dropped at its name may differ: the bytes of it that have arrived.
#pragma once

#include <QByteArray>
#include <QString>

namespace DAP {

class Framer {
public:
    // The largest body a header may announce; a larger number is a bad header. The buffer never
    // holds more than one such body, whatever the client sends.
    static constexpr int kMaxBodyLength = 16 * 1024 * 1024;
    // The most bytes of a header line, without its CR LF.
    static constexpr int kMaxHeaderLine = 256;

    // What the framer gave: a frame's body, or a header part dropped.
    struct Piece {
        bool frame = false;
        // The frame's body; empty for what is dropped.
        QByteArray bytes;
        // Why the header part was dropped, as a phrase ("a header without Content-Length"). The
        // bytes it quotes are shown only until the first header part has been taken: after it,
        // a bad line is most often the rest of a body whose length was counted short, which may
        // hold a launch's connection token, so only their count is given.
        QString problem;
    };

    // Puts received bytes behind those already buffered, without looking for frames.
    void Append(const QByteArray& bytes);
    // The next frame or dropped header part, in the order of the bytes; false when the bytes
    // buffered give neither yet.
    bool Next(Piece& piece);
    // Bytes held: the current header line, a body not yet whole, or the beginning of a line that
    // may begin a header part.
    int BufferedBytes() const { return buffer_.size() - start_; }
    // Whether a whole header part has been taken: the stream has shown that it speaks DAP.
    bool HeaderTaken() const { return headerTaken_; }

private:
    enum class State : unsigned char { Line, Body, Resync };

    // One step in each state: whether it must wait for bytes, gave a piece, or goes on
    // (framer.cpp's Step).
    int TakeLine(Piece& piece);
    int TakeBody(Piece& piece);
    // Passes over bytes up to the next line that begins with the length's name; true once it
    // has found one (a header part begins there).
    bool Resync();
    // Checks a whole header line (without its CR LF); empty when it passes.
    QString LineProblem(const char* line, int size);
    // Drops the header part; reading resumes at resumeAt, which atLineStart says begins a line.
    int Drop(Piece& piece, const QString& problem, int resumeAt, bool atLineStart);
    // Drops it at the byte `at` of the line, which no allowed name has there.
    int DropName(Piece& piece, const char* line, int held, int at);
    // The bytes as a problem may show them (see Piece::problem).
    QString Shown(const char* bytes, int size) const;
    void NewPart();
    void NewLine();

    // The bytes from start_ on are held; what comes before has been taken or dropped.
    QByteArray buffer_;
    int start_ = 0;
    State state_ = State::Line;
    // Line: start_ is the line's first byte, the first `named_` bytes of it are those of an
    // allowed name, and nameDone_ once its colon (or a blank line's CR) has come; its first
    // `searched_` bytes hold no LF.
    int named_ = 0;
    bool nameDone_ = false;
    int searched_ = 0;
    // Resync: whether start_ begins a line.
    bool lineStart_ = false;
    // The header part's Content-Length (-1 before its line) and whether its Content-Type came.
    int length_ = -1;
    bool typeSeen_ = false;
    bool headerTaken_ = false;
};

} // namespace DAP
