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

// Whether the Content-Length name and its colon begin at data[at] (the name in any case).
bool NameAt(const char* data, int at) {
    return data[at + kLengthNameSize] == ':' &&
           Named(data + at, kLengthNameSize, kLengthName, kLengthNameSize);
}

// Where the first name with its colon begins in data[from, to), looking only at colons from
// colonsFrom on (those before have been looked at); -1 where none does.
int FirstName(const char* data, int from, int colonsFrom, int to) {
    int at = std::max(colonsFrom, from + kLengthNameSize);
    while (at < to) {
        const void* colon = std::memchr(data + at, ':', std::size_t(to - at));
        if (colon == nullptr) return -1;
        const int c = int(static_cast<const char*>(colon) - data);
        if (NameAt(data, c - kLengthNameSize)) return c - kLengthNameSize;
        at = c + 1;
    }
    return -1;
}

// Whether c ends a run: a raw line end, or a quote, which a JSON string begins and ends with.
bool EndsRun(char c) {
    return c == '\n' || c == '"';
}

// Where the run that data[to] lies in (or ends at) begins: behind the last LF or quote before
// it, no lower than `lowest`.
int RunStart(const char* data, int lowest, int to) {
    while (to > lowest && !EndsRun(data[to - 1]))
        --to;
    return to;
}

// Where the bytes data[from, end) end in what may begin the name and its colon, as far as they
// go: end when none of them may.
int PartialName(const char* data, int from, int end) {
    for (int at = std::max(from, end - kLengthNameSize); at < end; ++at) {
        int i = at;
        while (i < end && Lower(data[i]) == kLengthName[i - at])
            ++i;
        if (i == end) return at;
    }
    return end;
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
            step = Search(piece);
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
        const int step = Drop(piece, LongLine(line, kMaxHeaderLine), inside);
        // Said once: a name further in the line begins a line too long as well, unless a quote
        // comes first.
        long_ = longSaid_ = true;
        return step;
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
    if (HeaderInside(held) >= 0) return Cut(piece, cutAt_);
    if (held < length_) return kWait;
    found_ = false;
    piece.frame = true;
    piece.cut = false;
    piece.bytes = buffer_.mid(start_, length_);
    piece.problem.clear();
    rereadable_ = true;
    // The body was checked as it came: only a line that runs past its end is left, which begins
    // in its last run.
    rereadAt_ = RunStart(buffer_.constData(), start_ + tail_, start_ + length_);
    start_ += length_;
    state_ = State::Line;
    NewPart();
    return kPiece;
}

int Framer::HeaderInside(int held) {
    if (cutAt_ >= 0) return cutAt_;
    const char* body = buffer_.constData() + start_;
    // Its LF must lie inside the body too.
    held = std::min(held, length_);
    while (checked_ < held) {
        const void* lf = std::memchr(body + checked_, '\n', std::size_t(held - checked_));
        if (lf == nullptr) {
            checked_ = held;
            return -1;
        }
        const int r = int(static_cast<const char*>(lf) - body);
        const int line = FirstName(body, RunStart(body, tail_, r), 0, r);
        if (line >= 0) {
            cutAt_ = line;
            return cutAt_;
        }
        // The runs before this LF begin no line: one that runs past the body's end begins in its
        // last run.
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

int Framer::Search(Piece& piece) {
    const char* data = buffer_.constData();
    const int end = buffer_.size();
    for (;;) {
        // The run from start_ holds no LF or quote in its first scanned_ bytes, and name_ is where
        // the first name whose colon lies among them begins.
        int stop = start_ + scanned_;
        while (stop < end && !EndsRun(data[stop]))
            ++stop;
        if (name_ < 0 && !long_) {
            const int name = FirstName(data, start_, start_ + scanned_, stop);
            if (name >= 0) name_ = name - start_;
        }
        scanned_ = stop - start_;
        if (stop == end) {
            PassOver(end);
            return kWait;
        }
        if (data[stop] == '"') {
            // A string's quote: a name before it may lie in the string, and begins no line.
            long_ = longSaid_ = false;
            Follow(stop + 1, false);
            start_ = stop + 1;
            scanned_ = 0;
            name_ = -1;
            continue;
        }
        // A raw line end: the run's first name begins a line found, which no JSON message holds.
        if (long_ || (name_ >= 0 && stop - (start_ + name_) > kMaxHeaderLine + 1)) {
            // The line ends the rest; one within the bound may begin in its last bytes.
            Follow(long_ ? start_ : start_ + name_, true, stop);
            if (!long_) Remember(data + start_ + name_);
            const bool said = longSaid_;
            long_ = longSaid_ = false;
            start_ = std::max(start_, stop - kMaxHeaderLine - 1);
            scanned_ = 0;
            name_ = -1;
            if (!said) return Dropped(piece, LongLine(longShown_.constData(), longShown_.size()));
            continue;
        }
        if (name_ >= 0) {
            const int line = start_ + name_;
            Follow(line, true, stop);
            start_ = line;
            state_ = State::Line;
            NewPart();
            found_ = true;
            // Letters of the name, and no LF.
            named_ = searched_ = kLengthNameSize;
            return kAgain;
        }
        Follow(stop + 1, false);
        start_ = stop + 1;
        scanned_ = 0;
    }
}

void Framer::PassOver(int end) {
    const char* data = buffer_.constData();
    // Past kMaxRest bytes behind a body read again, and no line found: its rest ends.
    if (following_ && passed_ + end - restFrom_ > kMaxRest) Follow(end, false);
    // Where what is passed over ends, and where a body's rest ends (a line's first name, which
    // the line's other bytes lie behind).
    int keep = 0;
    int rest = 0;
    if (long_) {
        // A line already too long: it is passed over, but a name in its last bytes may still
        // begin a line within the bound.
        keep = std::max(start_, end - kMaxHeaderLine - 1);
        rest = start_;
    } else if (name_ >= 0 && end - (start_ + name_) <= kMaxHeaderLine + 1) {
        // The line that the run's first name begins may still end within the bound.
        keep = rest = start_ + name_;
    } else if (name_ >= 0) {
        // It cannot: it is too long however it ends, unless a quote comes first.
        Remember(data + start_ + name_);
        long_ = true;
        keep = std::max(start_, end - kMaxHeaderLine - 1);
        rest = start_ + name_;
    } else {
        // Only what may still begin the name is kept.
        keep = rest = PartialName(data, start_, end);
    }
    // Behind a body read again, every byte from where the rest ends is kept until the line is
    // known to be one (its LF) or none (a quote): the rest then goes on with all of them.
    if (following_) keep = rest;
    Follow(rest, false);
    name_ = long_ || name_ < 0 ? -1 : name_ - (keep - start_);
    scanned_ -= keep - start_;
    start_ = keep;
}

void Framer::Remember(const char* line) {
    // What a problem may show of it (Shown): no more than it quotes.
    longShown_ = headerTaken_
                     ? QByteArray()
                     : QByteArray(line, std::min<int>(kQuoted + 1,
                                                      buffer_.constData() + buffer_.size() - line));
}

QString Framer::LongLine(const char* line, int size) const {
    return QStringLiteral("a header line longer than %1 bytes%2")
        .arg(kMaxHeaderLine)
        .arg(headerTaken_ ? QString() : QStringLiteral(": ") + Quoted(line, size));
}

void Framer::Follow(int to, bool found, int lf) {
    if (!following_) return;
    // Bytes of the body itself (its end, searched again) are no part of its rest.
    const qint64 bodyEnd = restFrom_ - passed_;
    const int from = int(std::max<qint64>(start_, bodyEnd));
    if (found && lf - bodyEnd >= kMaxRest) {
        // The line's LF lies past the rest's bound: the rest is too long before it is found.
        to = int(bodyEnd) + kMaxRest + 1;
        found = false;
    }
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
    name_ = -1;
    long_ = longSaid_ = false;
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
