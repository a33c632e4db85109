#include "adapter/dap/framer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace DAP {

namespace {

constexpr char kLengthName[] = "content-length";
constexpr int kLengthNameSize = int(sizeof kLengthName) - 1;
constexpr char kTypeName[] = "content-type";
constexpr int kTypeNameSize = int(sizeof kTypeName) - 1;

// The most bytes of a bad line that a problem quotes.
constexpr int kQuoted = 48;

// Taken bytes are cut off the front of the buffer once they are at least this many and at
// least half of it, so that each byte is moved a bounded number of times.
constexpr int kCompactAt = 4096;

// What one step of the framer came to.
enum Step { kWait, kPiece, kAgain };

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool Named(const char* name, int size, const char* lower, int lowerSize) {
    if (size != lowerSize) return false;
    for (int i = 0; i < size; ++i) {
        if (Lower(name[i]) != lower[i]) return false;
    }
    return true;
}

// Whether c may be the byte at `at` of a header name.
bool Continues(char c, int at) {
    const char lower = Lower(c);
    return (at < kLengthNameSize && lower == kLengthName[at]) ||
           (at < kTypeNameSize && lower == kTypeName[at]);
}

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// What JSON allows before a value.
bool JsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The length a Content-Length value gives, or 0 when it is none from 1 to the largest body.
// Leading zeros are a spelling of the same number, however many the value holds.
int LengthOf(const char* value, int size) {
    int at = 0;
    while (at + 1 < size && value[at] == '0')
        ++at;
    if (size == 0 || size - at > 9) return 0;
    long length = 0;
    for (; at < size; ++at) {
        if (value[at] < '0' || value[at] > '9') return 0;
        length = length * 10 + (value[at] - '0');
    }
    return length <= Framer::kMaxBodyLength ? int(length) : 0;
}

// Where the whole Content-Length line whose CR is data[cr] (an LF behind it) begins, no lower
// than `lowest`; -1 where no such line ends there. Read back from its CR: blanks, a length from 1
// to the largest body, blanks, the colon and the name in any case, kMaxHeaderLine bytes at most
// without its CR LF. The classes never overlap, so a CR ends one line of this form at most, and
// two such lines never overlap.
int LineBefore(const char* data, int lowest, int cr) {
    lowest = std::max(lowest, cr - Framer::kMaxHeaderLine);
    int at = cr;
    while (at > lowest && Blank(data[at - 1]))
        --at;
    const int digitsEnd = at;
    while (at > lowest && data[at - 1] >= '0' && data[at - 1] <= '9')
        --at;
    const int digits = at;
    while (at > lowest && Blank(data[at - 1]))
        --at;
    if (digits == digitsEnd || LengthOf(data + digits, digitsEnd - digits) == 0 ||
        at - lowest <= kLengthNameSize || data[at - 1] != ':' ||
        !Named(data + at - 1 - kLengthNameSize, kLengthNameSize, kLengthName, kLengthNameSize))
        return -1;
    return at - 1 - kLengthNameSize;
}

// Whether the `size` bytes may be the beginning of such a line, whose line end has not come: the
// name, the colon, blanks, digits, blanks and a CR, each as far as the bytes go, within the
// line's bound. (A number too large still waits: its line is judged whole.)
bool LineBegins(const char* data, int size) {
    if (size > Framer::kMaxHeaderLine + 1) return false;
    int at = 0;
    for (; at < std::min(size, kLengthNameSize); ++at) {
        if (Lower(data[at]) != kLengthName[at]) return false;
    }
    if (at == size) return true;
    if (data[at++] != ':') return false;
    while (at < size && Blank(data[at]))
        ++at;
    const int digits = at;
    while (at < size && data[at] >= '0' && data[at] <= '9')
        ++at;
    if (at == size) return true;
    if (at == digits) return false;
    while (at < size && Blank(data[at]))
        ++at;
    if (at == size) return true;
    return data[at] == '\r' && at + 1 == size;
}

// The bytes as text may show them: printable ASCII as it is, anything else as \xNN; at most
// kQuoted of them, in quotes.
QString Quoted(const char* bytes, int size) {
    QString text = QStringLiteral("\"");
    for (int i = 0; i < std::min(size, kQuoted); ++i) {
        const auto u = static_cast<unsigned char>(bytes[i]);
        if (u >= 0x20 && u < 0x7F) {
            text += QLatin1Char(char(u));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            text += QLatin1String(hex);
        }
    }
    text += size > kQuoted ? QStringLiteral("\"...") : QStringLiteral("\"");
    return text;
}

} // namespace

void Framer::Append(const QByteArray& bytes) {
    rereadable_ = false;
    if (std::memchr(bytes.constData(), 0, std::size_t(bytes.size())) != nullptr) {
        QByteArray kept = bytes;
        kept.replace('\0', QByteArray());
        if (!kept.isEmpty()) Append(kept);
        return;
    }
    if (start_ == buffer_.size()) {
        // Nothing held: the block itself becomes the buffer, shared rather than copied.
        passed_ += buffer_.size();
        buffer_ = bytes;
        start_ = 0;
        return;
    }
    if (start_ >= kCompactAt && start_ * 2 >= buffer_.size()) {
        buffer_.remove(0, start_);
        passed_ += start_;
        start_ = 0;
    }
    buffer_.append(bytes);
}

bool Framer::Next(Piece& piece) {
    rereadable_ = false;
    for (;;) {
        int step = kWait;
        switch (state_) {
        case State::Line:
            step = TakeLine(piece);
            break;
        case State::Body:
            step = TakeBody(piece);
            break;
        case State::Search:
            step = Search() ? kAgain : kWait;
            break;
        }
        if (step != kAgain) return step == kPiece;
    }
}

void Framer::Reread() {
    if (!rereadable_) return;
    // The body ends where the frame's bytes were taken to.
    rest_ = Rest();
    restFrom_ = passed_ + start_;
    following_ = true;
    start_ = rereadAt_;
    state_ = State::Search;
    rereadable_ = false;
    NewPart();
}

int Framer::TakeLine(Piece& piece) {
    const char* line = buffer_.constData() + start_;
    const int held = buffer_.size() - start_;
    // The name is checked as it comes: a byte that no allowed name has there (the first letter of
    // an HTTP request line, a Host or Origin header) drops the part at once, without waiting for a
    // line end that may never come.
    while (!nameDone_) {
        if (named_ == held) return kWait;
        const char c = line[named_];
        if (c == ':' || (named_ == 0 && c == '\r')) {
            // A whole name, or a blank line: the line is judged at its end.
            nameDone_ = true;
        } else if (Continues(c, named_)) {
            ++named_;
        } else {
            return DropName(piece, line, held, named_);
        }
    }
    // The line's LF comes after its CR, at kMaxHeaderLine + 1 at the latest.
    const int most = kMaxHeaderLine + 2;
    const int look = std::min(held, most);
    const void* lf = searched_ < look
                         ? std::memchr(line + searched_, '\n', std::size_t(look - searched_))
                         : nullptr;
    // A dropped line is searched for the next header from its second byte: a header whose
    // Content-Length came without its line end may be followed by the next one on the same line.
    const int inside = start_ + 1;
    if (lf == nullptr) {
        searched_ = look;
        if (held < most) return kWait;
        const QString shown =
            headerTaken_ ? QString() : QStringLiteral(": ") + Quoted(line, kMaxHeaderLine);
        return Drop(piece,
                    QStringLiteral("a header line longer than %1 bytes%2")
                        .arg(kMaxHeaderLine)
                        .arg(shown),
                    inside);
    }
    const int size = int(static_cast<const char*>(lf) - line);
    const int next = start_ + size + 1;
    if (size == 0 || line[size - 1] != '\r' ||
        std::memchr(line, '\r', std::size_t(size - 1)) != nullptr) {
        return Drop(piece,
                    QStringLiteral("a header line that does not end with CR LF: %1")
                        .arg(Shown(line, size)),
                    inside);
    }
    if (size == 1) {
        // The blank line: the header part is whole.
        if (length_ < 0) return Drop(piece, QStringLiteral("a header without Content-Length"), inside);
        start_ = next;
        state_ = State::Body;
        headerTaken_ = true;
        checked_ = tail_ = 0;
        cutAt_ = -1;
        return kAgain;
    }
    Field again = kNone;
    const QString problem = LineProblem(line, size - 1, &again);
    if (again != kNone) return DropBefore(piece, again);
    if (!problem.isEmpty()) return Drop(piece, problem, inside);
    start_ = next;
    NewLine();
    return kAgain;
}

QString Framer::LineProblem(const char* line, int size, Field* again) {
    const char* colon = static_cast<const char*>(std::memchr(line, ':', std::size_t(size)));
    const int nameSize = colon != nullptr ? int(colon - line) : size;
    const bool length = colon != nullptr && Named(line, nameSize, kLengthName, kLengthNameSize);
    const bool type = colon != nullptr && Named(line, nameSize, kTypeName, kTypeNameSize);
    if (!length && !type) {
        return QStringLiteral("the header line %1, which is not a DAP header (DAP allows "
                              "Content-Length and Content-Type)")
            .arg(Shown(line, size));
    }
    // A field that the part has already: its first line was left without its blank line.
    if ((type && typeSeen_) || (length && length_ >= 0)) {
        *again = type ? kType : kLength;
        return {};
    }
    const char* value = colon + 1;
    int valueSize = size - nameSize - 1;
    if (type) {
        for (int i = 0; i < valueSize; ++i) {
            const auto u = static_cast<unsigned char>(value[i]);
            if ((u < 0x20 && u != '\t') || u == 0x7F)
                return QStringLiteral("a Content-Type line with control characters: %1")
                    .arg(Shown(line, size));
        }
        typeSeen_ = true;
        (first_ == kNone ? first_ : second_) = kType;
        return {};
    }
    while (valueSize > 0 && Blank(value[0])) {
        ++value;
        --valueSize;
    }
    while (valueSize > 0 && Blank(value[valueSize - 1]))
        --valueSize;
    const int number = LengthOf(value, valueSize);
    if (number > 0) {
        length_ = number;
        (first_ == kNone ? first_ : second_) = kLength;
        return {};
    }
    return QStringLiteral("the Content-Length %1, which is not a length from 1 to %2")
        .arg(Shown(value, valueSize))
        .arg(kMaxBodyLength);
}

int Framer::TakeBody(Piece& piece) {
    const int held = buffer_.size() - start_;
    if (found_) {
        // A header found while passing over what a mistake left may be text that the mistake's
        // bytes hold (a body counted short, with a header in its rest): it is taken only when a
        // JSON object follows it (after blanks, as JSON allows), as a DAP frame's body is. Else
        // the search goes on from there, so that the frame behind the text is not given to a
        // body that the text announces.
        const char* body = buffer_.constData() + start_;
        const int most = std::min(held, length_);
        while (blanks_ < most && JsonBlank(body[blanks_]))
            ++blanks_;
        if (blanks_ == most && most < length_) return kWait;
        if (blanks_ == length_ || body[blanks_] != '{') {
            state_ = State::Search;
            NewPart();
            return kAgain;
        }
    }
    if (HeaderInside(std::min(held, length_)) >= 0) return Cut(piece, cutAt_);
    if (held < length_) return kWait;
    found_ = false;
    piece.frame = true;
    piece.cut = false;
    piece.bytes = buffer_.mid(start_, length_);
    piece.problem.clear();
    rereadable_ = true;
    // The body was checked as it came: only a header that runs past its end is left.
    rereadAt_ = start_ + std::max(tail_, length_ - kMaxHeaderLine - 1);
    start_ += length_;
    state_ = State::Line;
    NewPart();
    return kPiece;
}

int Framer::HeaderInside(int held) {
    if (cutAt_ >= 0) return cutAt_;
    const char* body = buffer_.constData() + start_;
    while (checked_ < held) {
        const void* cr = std::memchr(body + checked_, '\r', std::size_t(held - checked_));
        if (cr == nullptr) {
            checked_ = held;
            return -1;
        }
        const int r = int(static_cast<const char*>(cr) - body);
        // Its LF must lie inside the body too, and must have come.
        checked_ = r;
        if (r + 1 >= length_ || r + 1 >= held) return -1;
        if (body[r + 1] == '\n') {
            const int line = LineBefore(body, 0, r);
            if (line >= 0) {
                cutAt_ = line;
                return cutAt_;
            }
        }
        // No header line that lies inside the body holds this CR.
        checked_ = tail_ = r + 1;
    }
    return -1;
}

int Framer::Cut(Piece& piece, int at) {
    piece.frame = true;
    piece.cut = true;
    piece.bytes = buffer_.mid(start_, at);
    piece.problem = QStringLiteral("its Content-Length (%1) runs past the next header, which "
                                   "begins %2 bytes into its body")
                        .arg(length_)
                        .arg(at);
    // The header part found there is read as a search would have found it.
    start_ += at;
    state_ = State::Line;
    NewPart();
    found_ = true;
    named_ = searched_ = kLengthNameSize;
    return kPiece;
}

int Framer::DropName(Piece& piece, const char* line, int held, int at) {
    // What has arrived of the line is shown, up to its end.
    int shown = 0;
    while (shown < std::min(held, kMaxHeaderLine) && line[shown] != '\r' && line[shown] != '\n')
        ++shown;
    // The letters before `at` are those of an allowed name, whose first letter comes nowhere else
    // in it: the next header begins at `at` at the earliest.
    return Drop(piece,
                QStringLiteral("the header line %1, which is not a DAP header (DAP allows "
                               "Content-Length and Content-Type)")
                    .arg(Shown(line, shown)),
                start_ + at);
}

int Framer::DropBefore(Piece& piece, Field again) {
    const QString problem =
        QStringLiteral("a header part without its blank line (its %1 line came again)")
            .arg(again == kLength ? QStringLiteral("Content-Length") : QStringLiteral("Content-Type"));
    // The part goes up to and with the field's first line; a line of the other field after it
    // stays, and the line that came again is read once more, in what is left.
    if (first_ == again && second_ != kNone) {
        first_ = second_;
        second_ = kNone;
        if (again == kLength)
            length_ = -1;
        else
            typeSeen_ = false;
    } else {
        NewPart();
    }
    NewLine();
    return Dropped(piece, problem);
}

int Framer::Drop(Piece& piece, const QString& problem, int resumeAt) {
    start_ = resumeAt;
    state_ = State::Search;
    NewPart();
    return Dropped(piece, problem);
}

int Framer::Dropped(Piece& piece, const QString& problem) {
    piece.frame = false;
    piece.cut = false;
    piece.bytes.clear();
    piece.problem = problem;
    return kPiece;
}

bool Framer::Search() {
    const char* data = buffer_.constData();
    const int end = buffer_.size();
    // Every CR before `at` has been looked at: none ends a whole line that begins at start_ or
    // later.
    int at = start_ + scanned_;
    while (at < end) {
        const void* cr = std::memchr(data + at, '\r', std::size_t(end - at));
        if (cr == nullptr) {
            at = end;
            break;
        }
        const int r = int(static_cast<const char*>(cr) - data);
        // Its LF has not come: looked at again with the next bytes.
        if (r + 1 == end) {
            at = r;
            break;
        }
        const int line = data[r + 1] == '\n' ? LineBefore(data, start_, r) : -1;
        if (line >= 0) {
            Follow(line, true);
            start_ = line;
            state_ = State::Line;
            NewPart();
            found_ = true;
            // Letters of the name, and no LF.
            named_ = searched_ = kLengthNameSize;
            return true;
        }
        at = r + 1;
    }
    // Only bytes that may still begin a whole line are kept: the rest is passed over now, so
    // that a body's rest is whole as soon as its last byte has come.
    int keep = std::max(start_, end - kMaxHeaderLine - 1);
    while (keep < end && !LineBegins(data + keep, end - keep))
        ++keep;
    Follow(keep, false);
    scanned_ = std::max(at, keep) - keep;
    start_ = keep;
    return false;
}

void Framer::Follow(int to, bool found) {
    if (!following_) return;
    // Bytes of the body itself (its end, searched again) are no part of its rest.
    const qint64 bodyEnd = restFrom_ - passed_;
    const int from = int(std::max<qint64>(start_, bodyEnd));
    if (to > from) {
        const int room = kMaxRest - rest_.bytes.size();
        rest_.bytes.append(buffer_.constData() + from, std::min(to - from, room));
        if (to - from > room) {
            rest_.state = Rest::kTooLong;
            following_ = false;
            return;
        }
    }
    if (!found) return;
    rest_.state = Rest::kHeader;
    following_ = false;
}

QString Framer::Shown(const char* bytes, int size) const {
    if (headerTaken_)
        return size == 1 ? QStringLiteral("(1 byte, not shown)")
                         : QStringLiteral("(%1 bytes, not shown)").arg(size);
    return Quoted(bytes, size);
}

void Framer::NewPart() {
    scanned_ = 0;
    first_ = second_ = kNone;
    length_ = -1;
    typeSeen_ = false;
    NewLine();
}

void Framer::NewLine() {
    blanks_ = 0;
    searched_ = 0;
    named_ = 0;
    nameDone_ = false;
}

} // namespace DAP
