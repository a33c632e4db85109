// The one framer of the DAP input: cuts the received bytes into frame bodies, and says what it
// throws away. It runs wherever the input is read (the reader's thread, or the main thread when
// bytes are fed to the transport directly); nothing here writes, parses JSON or knows threads.
//
// A frame is a "Content-Length: N" header line found wherever it begins, ended by CR LF within
// kMaxHeaderLine bytes, the two bytes of the blank line taken as they are, then N bytes of body,
// which must begin with '{' (else the header is dropped and the body's bytes are searched for a
// header again) and end with '}' (else the body is dropped). Nothing is searched before 24 bytes
// are there (a 23-byte frame waits for the next byte), and bytes before a header are dropped
// unannounced.
//
// Frames come out exactly as if the bytes had arrived one at a time: the framer looks at the
// received bytes one by one (skipping the stretches in which no look can find anything), so how
// the stream is cut into blocks never changes which frames are taken, nor which bytes a bad
// header or body throws away.
#pragma once

#include <QByteArray>
#include <QString>

namespace DAP {

class Framer {
public:
    // The largest body a header may announce; a larger number counts as a bad header. The
    // buffer never holds more than one such body, whatever the IDE sends.
    static constexpr int kMaxBodyLength = 16 * 1024 * 1024;
    // A header line ("Content-Length: " and its number) still without its CR LF at this length
    // is a bad header.
    static constexpr int kMaxHeaderLine = 64;

    // What one look gave: a frame's body, or something thrown away.
    struct Piece {
        bool frame = false;
        // The body; for what is thrown away, the bytes in which a request may still be read
        // (a body that does not end with '}'), else empty.
        QByteArray bytes;
        // Why it was thrown away, as a clause ("its body does not begin with '{'").
        QString problem;
    };

    // Puts received bytes behind those already buffered, without looking for frames.
    void Append(const QByteArray& bytes);
    // The next frame, or the next thing thrown away, in the order of the bytes, in piece (all of
    // it set); false when the bytes buffered give neither yet.
    bool Next(Piece& piece);
    // Bytes held: those of a frame not yet complete, and any not looked at yet.
    int BufferedBytes() const { return rcvBuffer.size() - rcvStart; }

private:
    void TakeNextBytes();
    bool Look(Piece& piece);
    void ScanByte(int at);
    int NextNameStart(int from, int to) const;
    void Rescan();
    void ResetScan();
    void DropHeld();
    static bool Dropped(Piece& piece, const QString& problem, const QByteArray& bytes = {});

    // The framer's buffer is [rcvStart, rcvSeen): the bytes it has looked at and not yet taken or
    // dropped; those from rcvSeen on have arrived but are still to be looked at.
    QByteArray rcvBuffer;
    int rcvStart = 0;
    int rcvSeen = 0;
    int frameState = 0;     // 0: waiting for a header; 1: waiting for the body
    int bodyLength = 0;     // announced by the current header; 0 outside state 1
    bool lookAgain = false; // the last look gave a piece: look once more before the next byte
    // Bytes dropped since the buffer last began at a header or was emptied; they still count
    // towards the 24 bytes the framer waits for, as if they were held.
    int dropped = 0;
    // State 0's scan of the buffer: how many bytes of the header name end it, where the first
    // whole header name begins and where the CR LF after it is (offsets in rcvBuffer, or -1).
    int nameMatched = 0;
    int headerAt = -1;
    int lineEnd = -1;
};

} // namespace DAP
