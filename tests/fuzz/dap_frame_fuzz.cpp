// The DAP framer: bytes from the IDE, handed over in blocks cut anywhere. Besides crashes and
// the sanitizers' findings, a finding is:
//   - frames, dropped header parts (with their reasons, in order with the frames), or bytes left
//     in the buffer, that differ from those of byte-by-byte delivery;
//   - frames, or the places of the dropped parts among them, or bytes left, that differ from
//     those of a plain reading of the whole input by the same rules (below), written apart from
//     the framer: lines found run by run in the whole input, no state kept between blocks.
// Reasons are compared without what they quote: a line dropped at its name shows what has
// arrived of it.
// A body that does not end with '}' stands for one the JSON reader refuses: the framer searches
// it again (Framer::Reread), as the input's reader has it do; a body cut short is never searched
// again. The rest of a body searched again (Framer::TheRest: the bytes behind it up to the next
// header, at most kMaxRest of them) is a piece too, where it ends, or at the input's end.
// Everything runs in memory, on this thread; no JSON is parsed (dap_request does that).
#include "adapter/dap/framer.h"
#include "platform/log.h"

#include <QByteArray>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// What a piece is: a header part dropped (its bytes: why), a frame (its body), a body cut short
// (what came of it), or the rest of a body searched again (Rest below).
enum Kind { kDropped, kFrame, kCut, kRest };

// A rest as a piece: its state and its bytes.
QByteArray Rest(int state, const QByteArray& bytes) {
    return QByteArray::number(state) + ':' + bytes;
}

// The pieces in order, and the bytes left.
struct Taken {
    std::vector<std::pair<Kind, QByteArray>> pieces;
    int left = 0;
};

// A reason without what it shows of the bytes, which is what has arrived of a line when its name
// drops it.
QByteArray Reason(const QString& problem) {
    const QByteArray text = problem.toUtf8();
    const int quote = text.indexOf('"');
    const int count = text.indexOf('(');
    const int cut = quote < 0 ? count : count < 0 ? quote : std::min(quote, count);
    return cut < 0 ? text : text.left(cut);
}

// The stand-in for a body that the JSON reader refuses.
bool Refused(std::string_view body) {
    return body.empty() || body.back() != '}';
}

// The stream in pieces whose sizes the input's own bytes choose (0: all at once).
Taken Take(const QByteArray& stream, int grain) {
    DAP::Framer framer;
    Taken taken;
    DAP::Framer::Piece piece;
    // A rest that has not ended yet.
    bool following = false;
    const auto ended = [&] {
        const DAP::Framer::Rest& rest = framer.TheRest();
        if (!following || rest.state == DAP::Framer::Rest::kOpen) return;
        taken.pieces.emplace_back(kRest, Rest(rest.state, rest.bytes));
        following = false;
    };
    for (int at = 0, i = 0; at < stream.size(); ++i) {
        const int size = grain == 0
                             ? stream.size()
                             : 1 + static_cast<unsigned char>(stream[i % stream.size()]) % grain;
        framer.Append(
            QByteArray::fromRawData(stream.constData() + at, std::min(size, stream.size() - at)));
        at += size;
        for (;;) {
            const bool given = framer.Next(piece);
            // A piece comes from a header found, which ends the rest before it.
            ended();
            if (!given) break;
            taken.pieces.emplace_back(piece.cut ? kCut : piece.frame ? kFrame : kDropped,
                                      piece.frame ? piece.bytes : Reason(piece.problem));
            const std::string_view body(piece.bytes.constData(), std::size_t(piece.bytes.size()));
            if (piece.frame && !piece.cut && Refused(body)) {
                framer.Reread();
                following = true;
            }
        }
    }
    if (following) {
        const DAP::Framer::Rest& rest = framer.TheRest();
        taken.pieces.emplace_back(kRest, Rest(rest.state, rest.bytes));
    }
    taken.left = framer.BufferedBytes();
    return taken;
}

// The rules read plainly, over the whole input: header lines (each at most 256 bytes before its
// CR LF) "name: value" with the names Content-Length (1 to 16 MiB) and Content-Type (no control
// characters) in any case; a blank line; that many bytes of body. A part that breaks a rule is
// dropped at the first byte of a name that no allowed name has, else at its bad line; reading
// resumes, from that byte or from the bad line's second byte on, at the next line found: runs
// are the bytes behind each LF or quote (or the search's first byte), and a run that an LF ends
// holding "content-length:" begins a line found at its first one. A line found longer than 256
// bytes is dropped (once, also when it was dropped as too long where its part began) and the
// search goes on from its last 257 bytes; what may still begin a line at the input's end is left
// (a run's first name, the last 257 bytes of a line too long, the beginning of the name). A field
// that comes again in a part drops the part's lines up to and with its first one, and its line
// is read again. A header found by a search takes a body only when it begins with '{' after
// blanks. The first line found that lies in a body whole (runs begin at the body's start, the LF
// inside it) cuts it short, and a part is read from that line's first byte as a found one. A
// refused body is searched from its last run; its rest is what lies from its end to the first
// line found (to what is left at the input's end, a run's first name however long its line, or
// the beginning of the name: it has not ended), or, when the input runs past kMaxRest bytes
// behind the body before that line's LF, its first kMaxRest bytes; nothing when the line begins
// inside the body. Zero bytes are not there at all.
class Plain {
public:
    explicit Plain(std::string_view input) {
        for (const char c : input) {
            if (c != '\0') in_ += c;
        }
    }

    Taken Read() {
        bool search = false;
        bool found = false;
        for (;;) {
            if (search) {
                std::size_t rest = 0;
                const std::size_t at = Search(&rest);
                if (at == std::string::npos) {
                    if (following_) Follow(rest, false);
                    return Left(in_.size() - rest);
                }
                at_ = at;
                found = true;
            }
            search = true;
            longSaid_ = false;
            // A header part at at_: its fields in the order of their lines.
            std::vector<std::pair<bool, long>> fields; // (is the type, the length)
            std::size_t body = 0;
            long length = -1;
            for (;;) {
                std::size_t named = 0;
                for (;; ++named) {
                    if (at_ + named == in_.size()) return Left(in_.size() - at_);
                    const char c = in_[at_ + named];
                    if (c == ':' || (named == 0 && c == '\r') || !Continues(c, named)) break;
                }
                const char end = in_[at_ + named];
                if (end != ':' && !(named == 0 && end == '\r')) {
                    Dropped();
                    at_ += named;
                    break;
                }
                const std::size_t most = kLine + 2;
                const std::size_t lf = in_.find('\n', at_);
                if (lf == std::string::npos || lf - at_ >= most) {
                    if (in_.size() - at_ < most) return Left(in_.size() - at_);
                    Dropped();
                    at_ += 1;
                    longSaid_ = true;
                    break;
                }
                const std::string_view line(in_.data() + at_, lf - at_);
                if (line.empty() || line.back() != '\r' ||
                    line.substr(0, line.size() - 1).find('\r') != std::string_view::npos) {
                    Dropped();
                    at_ += 1;
                    break;
                }
                const std::string_view content = line.substr(0, line.size() - 1);
                if (content.empty()) {
                    length = -1;
                    for (const auto& field : fields) {
                        if (!field.first) length = field.second;
                    }
                    if (length < 0) {
                        Dropped();
                        at_ += 1;
                        break;
                    }
                    body = lf + 1;
                    break;
                }
                const Field field = Read(content);
                if (field.kind == Field::kBad) {
                    Dropped();
                    at_ += 1;
                    break;
                }
                const bool type = field.type;
                const auto first = std::find_if(fields.begin(), fields.end(),
                                                [type](const auto& f) { return f.first == type; });
                if (first != fields.end()) {
                    // The line is read again in what is left.
                    Dropped();
                    fields.erase(fields.begin(), first + 1);
                    continue;
                }
                if (field.kind == Field::kInvalid) {
                    Dropped();
                    at_ += 1;
                    break;
                }
                fields.emplace_back(type, field.length);
                at_ = lf + 1;
            }
            if (body == 0) continue;
            if (found) {
                std::size_t blanks = 0;
                while (blanks < std::size_t(length) && body + blanks < in_.size() &&
                       std::string_view(" \t\r\n").find(in_[body + blanks]) != std::string_view::npos)
                    ++blanks;
                if (blanks < std::size_t(length) && body + blanks == in_.size())
                    return Left(in_.size() - body);
                if (blanks == std::size_t(length) || in_[body + blanks] != '{') {
                    at_ = body;
                    continue;
                }
            }
            const std::size_t end = body + std::size_t(length);
            const std::size_t cut = LineInside(body, std::min(end, in_.size()));
            if (cut != std::string::npos) {
                taken_.pieces.emplace_back(kCut, QByteArray(in_.data() + body, int(cut - body)));
                at_ = cut;
                found = true;
                search = false;
                continue;
            }
            if (in_.size() < end) return Left(in_.size() - body);
            found = false;
            const std::string_view bytes(in_.data() + body, std::size_t(length));
            taken_.pieces.emplace_back(kFrame, QByteArray(bytes.data(), int(bytes.size())));
            at_ = end;
            search = Refused(bytes);
            if (search) {
                const std::size_t last = bytes.find_last_of("\n\"");
                at_ = body + (last == std::string_view::npos ? 0 : last + 1);
                following_ = true;
                bodyEnd_ = end;
            }
        }
    }

private:
    static constexpr std::size_t kLine = DAP::Framer::kMaxHeaderLine;
    static constexpr std::string_view kName = "content-length";

    struct Field {
        enum Kind { kBad, kInvalid, kGood } kind = kBad;
        bool type = false;
        long length = -1;
    };

    static std::string Lower(std::string_view text) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        return lower;
    }

    static bool Continues(char c, std::size_t at) {
        static const std::string kType = "content-type";
        const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        return (at < kName.size() && lower == kName[at]) ||
               (at < kType.size() && lower == kType[at]);
    }

    // The field a header line names (kBad: none DAP has) and whether its value passes.
    static Field Read(std::string_view content) {
        Field field;
        const std::size_t colon = content.find(':');
        if (colon == std::string_view::npos) return field;
        const std::string name = Lower(content.substr(0, colon));
        std::string_view value = content.substr(colon + 1);
        if (name == "content-type") {
            const bool clean = std::none_of(value.begin(), value.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return (u < 0x20 && u != '\t') || u == 0x7F;
            });
            field.kind = clean ? Field::kGood : Field::kInvalid;
            field.type = true;
            return field;
        }
        if (name != kName) return field;
        field.kind = Field::kInvalid;
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
            return field;
        const std::size_t digits = value.find_first_not_of('0');
        if (digits == std::string_view::npos || value.size() - digits > 9) return field;
        const long number = std::stol(std::string(value.substr(digits)));
        if (number > DAP::Framer::kMaxBodyLength) return field;
        field.kind = Field::kGood;
        field.length = number;
        return field;
    }

    // Where the first name with its colon begins in [from, to), its colon too; npos if none.
    std::size_t FirstName(std::size_t from, std::size_t to) const {
        for (std::size_t at = from; at + kName.size() < to; ++at) {
            if (in_[at + kName.size()] == ':' &&
                Lower(std::string_view(in_).substr(at, kName.size())) == kName)
                return at;
        }
        return std::string::npos;
    }

    // Where the run from `from` ends: its LF or quote, or `end`.
    std::size_t RunEnd(std::size_t from, std::size_t end) const {
        const std::size_t stop = in_.find_first_of("\n\"", from);
        return stop == std::string::npos ? end : std::min(stop, end);
    }

    // The search from at_: the first line found within the bound, dropping those too long on
    // its way; npos at the input's end, with what is left there.
    std::size_t Search(std::size_t* left) {
        std::size_t run = at_;
        bool tooLong = longSaid_;
        for (;;) {
            const std::size_t stop = RunEnd(run, in_.size());
            const std::size_t name = tooLong ? std::string::npos : FirstName(run, stop);
            const bool over = tooLong || (name != std::string::npos && stop - name > kLine + 1);
            if (stop == in_.size()) {
                if (following_ && stop - bodyEnd_ > DAP::Framer::kMaxRest) Follow(stop, false);
                if (following_) {
                    // Behind a body read again, what may still begin a line is kept whole.
                    *left = name != std::string::npos ? name : Partial(run);
                    Follow(*left, false);
                } else if (over) {
                    *left = std::max(run, stop > kLine + 1 ? stop - kLine - 1 : 0);
                } else if (name != std::string::npos) {
                    *left = name;
                } else {
                    *left = Partial(run);
                }
                return std::string::npos;
            }
            if (in_[stop] == '"') {
                run = stop + 1;
                tooLong = false;
                continue;
            }
            if (over) {
                if (following_) Found(tooLong ? run : name, stop);
                if (!tooLong) Dropped();
                run = std::max(run, stop - kLine - 1);
                tooLong = false;
                continue;
            }
            if (name != std::string::npos) {
                if (following_) Found(name, stop);
                return name;
            }
            run = stop + 1;
        }
    }

    // The rest ends at a line found at `line`, unless its LF comes past the rest's bound.
    void Found(std::size_t line, std::size_t lf) {
        const std::size_t limit = bodyEnd_ + DAP::Framer::kMaxRest;
        if (lf >= limit)
            Follow(limit + 1, false);
        else
            Follow(line, true);
    }

    // Where the bytes from `from` to the input's end end in the beginning of the name.
    std::size_t Partial(std::size_t from) const {
        const std::size_t size = in_.size();
        for (std::size_t at = std::max(from, size > kName.size() ? size - kName.size() : 0);
             at < size; ++at) {
            const std::string tail = Lower(std::string_view(in_).substr(at));
            if (kName.compare(0, tail.size(), tail) == 0) return at;
        }
        return size;
    }

    // The first byte of the first line found that lies whole in [from, end), its LF too; npos
    // when there is none.
    std::size_t LineInside(std::size_t from, std::size_t end) const {
        for (std::size_t run = from; run < end;) {
            const std::size_t stop = RunEnd(run, end);
            if (stop == end) return std::string::npos;
            if (in_[stop] == '\n') {
                const std::size_t name = FirstName(run, stop);
                if (name != std::string::npos) return name;
            }
            run = stop + 1;
        }
        return std::string::npos;
    }

    void Dropped() { taken_.pieces.emplace_back(kDropped, QByteArray()); }

    // The search after a body searched again stopped at `stop`: at a line found (whole), or
    // where the input ends or what may still begin one is kept.
    void Follow(std::size_t stop, bool whole) {
        const std::size_t kMost = DAP::Framer::kMaxRest;
        const std::size_t length = stop > bodyEnd_ ? stop - bodyEnd_ : 0;
        const QByteArray bytes(in_.data() + std::min(bodyEnd_, stop), int(std::min(length, kMost)));
        if (length > kMost) {
            taken_.pieces.emplace_back(kRest, Rest(DAP::Framer::Rest::kTooLong, bytes));
        } else if (whole) {
            taken_.pieces.emplace_back(kRest, Rest(DAP::Framer::Rest::kHeader, bytes));
        } else {
            taken_.pieces.emplace_back(kRest, Rest(DAP::Framer::Rest::kOpen, bytes));
        }
        following_ = false;
    }

    Taken Left(std::size_t left) {
        taken_.left = int(left);
        return taken_;
    }

    std::string in_;
    std::size_t at_ = 0;
    // After a body searched again, until its rest ends: where the body ends.
    bool following_ = false;
    std::size_t bodyEnd_ = 0;
    // The part dropped last was a line too long, said already.
    bool longSaid_ = false;
    Taken taken_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nexlog::StderrOff();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray stream(reinterpret_cast<const char*>(data), int(size));
    const Taken bytewise = Take(stream, 1);
    // One other cut per input, picked by its size: all at once, small pieces or larger ones.
    const int grains[] = {0, 7, 64};
    const Taken other = Take(stream, grains[size % 3]);
    if (other.pieces != bytewise.pieces || other.left != bytewise.left) std::abort();

    Taken plain = Plain(std::string_view(stream.constData(), std::size_t(stream.size()))).Read();
    // The plain reading gives no reasons: only where parts were dropped.
    std::vector<std::pair<Kind, QByteArray>> framed = bytewise.pieces;
    for (auto& [kind, bytes] : framed) {
        if (kind == kDropped) bytes.clear();
    }
    if (framed != plain.pieces || plain.left != bytewise.left) std::abort();
    return 0;
}
