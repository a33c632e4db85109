#include "adapter/dap/framer.h"

#include <algorithm>
#include <cstring>

namespace DAP {

namespace {

const QByteArray kHeaderName = QByteArrayLiteral("Content-Length: ");

// Nothing is searched before the header name and 8 more bytes are there.
constexpr int kMinimumHeaderBytes = 16 + 8;

// Taken bytes are cut off the front of the buffer once they are at least this many and at
// least half of it, so that each byte is moved a bounded number of times.
constexpr int kCompactAt = 4096;

} // namespace

void Framer::Append(const QByteArray& bytes) {
    if (rcvStart == rcvBuffer.size()) {
        // Everything taken: the block itself becomes the buffer, shared rather than copied.
        rcvBuffer = bytes;
        rcvStart = rcvSeen = 0;
        headerAt = lineEnd = -1; // the scan found nothing in an empty buffer
        return;
    }
    if (rcvStart >= kCompactAt && rcvStart * 2 >= rcvBuffer.size()) {
        const int cut = rcvStart;
        rcvBuffer.remove(0, cut);
        rcvStart = 0;
        rcvSeen -= cut;
        if (headerAt >= 0) headerAt -= cut;
        if (lineEnd >= 0) lineEnd -= cut;
    }
    rcvBuffer.append(bytes);
}

bool Framer::Next(Piece& piece) {
    for (;;) {
        if (lookAgain) {
            lookAgain = false;
            if (Look(piece)) {
                // As after every frame, the same bytes are looked at once more; after anything
                // thrown away, only once the next byte is there.
                lookAgain = piece.frame;
                return true;
            }
        }
        if (rcvSeen == rcvBuffer.size()) return false;
        TakeNextBytes();
        lookAgain = true;
    }
}

// Moves rcvSeen on to the next byte at which a look can find something: straight to the end of
// the body while one is awaited. While a header is sought, each byte is scanned as it comes, and
// the look after it is needed only where it can give a piece or leave the buffer otherwise than
// a later look would:
//   - before a whole header name, a look drops the bytes that cannot begin one, and counts them
//     as held still: one look after many bytes drops what the looks after each would have;
//   - once the name is whole, the first look with 24 bytes counted cuts the buffer to begin at
//     the header (and so counts fewer bytes): at the byte that completes the name, and after
//     each byte until that look has come, unless the buffer begins at the header already;
//   - then the header line gives a piece, or waits for the blank line, once it has its CR LF,
//     and is dropped once it has grown to kMaxHeaderLine bytes without it.
// So the bytes up to the next of those points (or to the end of what has arrived) are scanned in
// one go, and looked at once; those before the next 'C' are passed over unscanned when no header
// name has begun.
void Framer::TakeNextBytes() {
    const int end = rcvBuffer.size();
    if (frameState == 1) {
        const int bodyEnd = rcvStart + bodyLength;
        rcvSeen = std::max(rcvSeen + 1, std::min(end, bodyEnd));
        return;
    }
    do {
        if (headerAt < 0 && nameMatched == 0) {
            rcvSeen = NextNameStart(rcvSeen, end);
            if (rcvSeen == end) return;
        }
        ScanByte(rcvSeen);
        ++rcvSeen;
    } while (rcvSeen < end && lineEnd < 0 &&
             (headerAt < 0 ||
              (headerAt == rcvStart && dropped == 0 && rcvSeen - headerAt < kMaxHeaderLine)));
}

// The first byte in [from, to) that can begin the header name, or `to`.
int Framer::NextNameStart(int from, int to) const {
    const void* found =
        std::memchr(rcvBuffer.constData() + from, kHeaderName.at(0), size_t(to - from));
    return found != nullptr ? int(static_cast<const char*>(found) - rcvBuffer.constData()) : to;
}

void Framer::ScanByte(int at) {
    const char c = rcvBuffer.at(at);
    if (headerAt < 0) {
        // No byte of the header name but its first is a 'C', so a mismatch can only restart the
        // match at this byte.
        if (c == kHeaderName.at(nameMatched))
            ++nameMatched;
        else
            nameMatched = c == kHeaderName.at(0) ? 1 : 0;
        if (nameMatched == kHeaderName.size()) headerAt = at + 1 - nameMatched;
    } else if (lineEnd < 0 && c == '\n' && at - 1 >= headerAt + kHeaderName.size() &&
               rcvBuffer.at(at - 1) == '\r') {
        lineEnd = at - 1;
    }
}

void Framer::ResetScan() {
    nameMatched = 0;
    headerAt = -1;
    lineEnd = -1;
}

// The buffer changed other than by growing: scan it afresh, as the next search would.
void Framer::Rescan() {
    ResetScan();
    for (int at = rcvStart; at < rcvSeen && lineEnd < 0; ++at) {
        if (headerAt < 0 && nameMatched == 0) {
            at = NextNameStart(at, rcvSeen);
            if (at == rcvSeen) break;
        }
        ScanByte(at);
    }
}

// Empties the framer's buffer; bytes not yet looked at stay.
void Framer::DropHeld() {
    rcvStart = rcvSeen;
    dropped = 0;
    ResetScan();
}

bool Framer::Dropped(Piece& piece, const QString& problem, const QByteArray& bytes) {
    piece.frame = false;
    piece.problem = problem;
    piece.bytes = bytes;
    return true;
}

// One look at the buffer, as after the arrival of its last byte: true when it gives a piece.
bool Framer::Look(Piece& piece) {
    if (frameState == 0) {
        const int held = rcvSeen - rcvStart;
        if (dropped + held < kMinimumHeaderBytes) return false;
        if (headerAt < 0) {
            // No header here: only the tail that may begin its name can still be part of one.
            dropped += held - nameMatched;
            rcvStart = rcvSeen - nameMatched;
            return false;
        }
        rcvStart = headerAt;
        dropped = 0;
        if (lineEnd < 0) {
            // A header line this long holds no number we would take; waiting on would only
            // let it grow.
            if (rcvSeen - rcvStart >= kMaxHeaderLine) {
                DropHeld();
                return Dropped(piece,
                               QStringLiteral("its Content-Length header does not end within %1 "
                                              "bytes")
                                   .arg(kMaxHeaderLine));
            }
            return false;
        }
        const int numberAt = rcvStart + kHeaderName.size();
        bool decimal = false;
        const QByteArray number = rcvBuffer.mid(numberAt, lineEnd - numberAt);
        const int length = number.toInt(&decimal, 10);
        // An empty number counts as a bad one: waiting on it would block every later frame.
        if (!decimal || length < 1 || length > kMaxBodyLength) {
            // The header line goes, and nothing after it: a short header is looked at only once
            // 24 bytes are there, which may be the next frame's first bytes.
            rcvStart = lineEnd + 2;
            dropped = 0;
            Rescan();
            return Dropped(piece, QStringLiteral("its Content-Length \"%1\" is not a length from "
                                                 "1 to %2")
                                      .arg(QString::fromLatin1(number.left(kMaxHeaderLine)))
                                      .arg(kMaxBodyLength));
        }
        // The body begins after the blank line's two bytes: until they are there (a header line
        // of 23 bytes or more, such as a length of five digits), the header waits whole.
        if (rcvSeen < lineEnd + 4) return false;
        bodyLength = length;
        rcvStart = lineEnd + 4;
        frameState = 1;
        ResetScan();
    }

    const int held = rcvSeen - rcvStart;
    if (held < bodyLength) return false;
    if (rcvBuffer.at(rcvStart) != '{') {
        // Its bytes are looked at again for a header: only the fact is reported, since a
        // request they hold may still be taken.
        bodyLength = 0;
        frameState = 0;
        Rescan();
        return Dropped(piece, QStringLiteral("its body does not begin with '{'"));
    }
    const QByteArray body = rcvBuffer.mid(rcvStart, bodyLength);
    rcvStart += bodyLength;
    bodyLength = 0;
    frameState = 0;
    Rescan();
    if (!body.endsWith('}')) {
        // The body goes, and nothing after it: a short frame is looked at only once 24 bytes
        // are there, which may hold the next frame's first bytes.
        return Dropped(piece,
                       QStringLiteral("its body of %1 bytes does not end with '}'").arg(body.size()),
                       body);
    }
    piece.frame = true;
    piece.bytes = body;
    piece.problem.clear();
    return true;
}

} // namespace DAP
