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
    if (std::memchr(bytes.constData(), 0, std::size_t(bytes.size())) != nullptr) {
        QByteArray kept = bytes;
        kept.replace('\0', QByteArray());
        if (!kept.isEmpty()) Append(kept);
        return;
    }
    if (start_ == buffer_.size()) {
        // Nothing held: the block itself becomes the buffer, shared rather than copied.
        buffer_ = bytes;
        start_ = 0;
        return;
    }
    if (start_ >= kCompactAt && start_ * 2 >= buffer_.size()) {
        buffer_.remove(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

bool Framer::Next(Piece& piece) {
    for (;;) {
        int step = kWait;
        switch (state_) {
        case State::Line:
            step = TakeLine(piece);
            break;
        case State::Body:
            step = TakeBody(piece);
            break;
        case State::Resync:
            step = Resync() ? kAgain : kWait;
            break;
        }
        if (step != kAgain) return step == kPiece;
    }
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
    if (lf == nullptr) {
        searched_ = look;
        if (held < most) return kWait;
        const QString shown =
            headerTaken_ ? QString() : QStringLiteral(": ") + Quoted(line, kMaxHeaderLine);
        return Drop(piece,
                    QStringLiteral("a header line longer than %1 bytes%2")
                        .arg(kMaxHeaderLine)
                        .arg(shown),
                    start_ + most, false);
    }
    const int size = int(static_cast<const char*>(lf) - line);
    const int next = start_ + size + 1;
    if (size == 0 || line[size - 1] != '\r' ||
        std::memchr(line, '\r', std::size_t(size - 1)) != nullptr) {
        return Drop(piece,
                    QStringLiteral("a header line that does not end with CR LF: %1")
                        .arg(Shown(line, size)),
                    next, true);
    }
    if (size == 1) {
        // The blank line: the header part is whole.
        if (length_ < 0) return Drop(piece, QStringLiteral("a header without Content-Length"), next, true);
        start_ = next;
        state_ = State::Body;
        headerTaken_ = true;
        return kAgain;
    }
    const QString problem = LineProblem(line, size - 1);
    if (!problem.isEmpty()) return Drop(piece, problem, next, true);
    start_ = next;
    NewLine();
    return kAgain;
}

QString Framer::LineProblem(const char* line, int size) {
    const char* colon = static_cast<const char*>(std::memchr(line, ':', std::size_t(size)));
    const int nameSize = colon != nullptr ? int(colon - line) : size;
    const bool length = colon != nullptr && Named(line, nameSize, kLengthName, kLengthNameSize);
    const bool type = colon != nullptr && Named(line, nameSize, kTypeName, kTypeNameSize);
    if (!length && !type) {
        return QStringLiteral("the header line %1, which is not a DAP header (DAP allows "
                              "Content-Length and Content-Type)")
            .arg(Shown(line, size));
    }
    const char* value = colon + 1;
    int valueSize = size - nameSize - 1;
    if (type) {
        if (typeSeen_) return QStringLiteral("a second Content-Type line");
        typeSeen_ = true;
        for (int i = 0; i < valueSize; ++i) {
            const auto u = static_cast<unsigned char>(value[i]);
            if ((u < 0x20 && u != '\t') || u == 0x7F)
                return QStringLiteral("a Content-Type line with control characters: %1")
                    .arg(Shown(line, size));
        }
        return {};
    }
    if (length_ >= 0) return QStringLiteral("a second Content-Length line");
    while (valueSize > 0 && Blank(value[0])) {
        ++value;
        --valueSize;
    }
    while (valueSize > 0 && Blank(value[valueSize - 1]))
        --valueSize;
    length_ = LengthOf(value, valueSize);
    if (length_ > 0) return {};
    length_ = -1;
    return QStringLiteral("the Content-Length %1, which is not a length from 1 to %2")
        .arg(Shown(value, valueSize))
        .arg(kMaxBodyLength);
}

int Framer::TakeBody(Piece& piece) {
    if (buffer_.size() - start_ < length_) return kWait;
    piece.frame = true;
    piece.bytes = buffer_.mid(start_, length_);
    piece.problem.clear();
    start_ += length_;
    state_ = State::Line;
    NewPart();
    return kPiece;
}

int Framer::DropName(Piece& piece, const char* line, int held, int at) {
    // What has arrived of the line is shown, up to its end.
    int shown = 0;
    while (shown < std::min(held, kMaxHeaderLine) && line[shown] != '\r' && line[shown] != '\n')
        ++shown;
    return Drop(piece,
                QStringLiteral("the header line %1, which is not a DAP header (DAP allows "
                               "Content-Length and Content-Type)")
                    .arg(Shown(line, shown)),
                start_ + at, false);
}

bool Framer::Resync() {
    for (;;) {
        const int end = buffer_.size();
        if (lineStart_) {
            const char* at = buffer_.constData() + start_;
            const int held = end - start_;
            int matched = 0;
            while (matched < std::min(held, kLengthNameSize) &&
                   Lower(at[matched]) == kLengthName[matched])
                ++matched;
            if (matched == kLengthNameSize) {
                state_ = State::Line;
                NewPart();
                // Letters of the name, and no LF.
                named_ = searched_ = kLengthNameSize;
                return true;
            }
            if (matched == held) return false;
            // Those letters hold no LF; the byte that did not match may be one.
            lineStart_ = false;
            start_ += matched;
        }
        const void* lf = std::memchr(buffer_.constData() + start_, '\n', std::size_t(end - start_));
        if (lf == nullptr) {
            start_ = end;
            return false;
        }
        start_ = int(static_cast<const char*>(lf) - buffer_.constData()) + 1;
        lineStart_ = true;
    }
}

int Framer::Drop(Piece& piece, const QString& problem, int resumeAt, bool atLineStart) {
    piece.frame = false;
    piece.bytes.clear();
    piece.problem = problem;
    start_ = resumeAt;
    state_ = State::Resync;
    lineStart_ = atLineStart;
    NewPart();
    return kPiece;
}

QString Framer::Shown(const char* bytes, int size) const {
    if (headerTaken_)
        return size == 1 ? QStringLiteral("(1 byte, not shown)")
                         : QStringLiteral("(%1 bytes, not shown)").arg(size);
    return Quoted(bytes, size);
}

void Framer::NewPart() {
    length_ = -1;
    typeSeen_ = false;
    NewLine();
}

void Framer::NewLine() {
    searched_ = 0;
    named_ = 0;
    nameDone_ = false;
}

} // namespace DAP
