// The DAP framer: bytes from the IDE, handed over in blocks cut anywhere. Besides crashes and
// the sanitizers' findings, a finding is:
//   - frames, dropped header parts (with their reasons, in order with the frames), or bytes left
//     in the buffer, that differ from those of byte-by-byte delivery;
//   - frames, or the places of the dropped parts among them, or bytes left, that differ from
//     those of a plain reading of the whole input by the same rules (below), written apart from
//     the framer: whole lines found in the whole input, no state kept between blocks.
// Reasons are compared without what they quote: a line dropped at its name shows what has
// arrived of it.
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

// Frames (true, the body) and dropped header parts (false, why) in order, and the bytes left.
struct Taken {
    std::vector<std::pair<bool, QByteArray>> pieces;
    int left = 0;
};

// A reason without what it shows of the bytes, which is what has arrived of a line when its name
// drops it.
QByteArray Kind(const QString& problem) {
    const QByteArray text = problem.toUtf8();
    const int quote = text.indexOf('"');
    const int count = text.indexOf('(');
    const int cut = quote < 0 ? count : count < 0 ? quote : std::min(quote, count);
    return cut < 0 ? text : text.left(cut);
}

// The stream in pieces whose sizes the input's own bytes choose (0: all at once).
Taken Take(const QByteArray& stream, int grain) {
    DAP::Framer framer;
    Taken taken;
    DAP::Framer::Piece piece;
    for (int at = 0, i = 0; at < stream.size(); ++i) {
        const int size = grain == 0
                             ? stream.size()
                             : 1 + static_cast<unsigned char>(stream[i % stream.size()]) % grain;
        framer.Append(
            QByteArray::fromRawData(stream.constData() + at, std::min(size, stream.size() - at)));
        at += size;
        while (framer.Next(piece))
            taken.pieces.emplace_back(piece.frame, piece.frame ? piece.bytes : Kind(piece.problem));
    }
    taken.left = framer.BufferedBytes();
    return taken;
}

// The rules read plainly, over the whole input: header lines (each at most 256 bytes before its
// CR LF) "name: value" with the names Content-Length (1 to 16 MiB, once) and Content-Type (no
// control characters, once) in any case; a blank line; that many bytes of body. A part that
// breaks a rule is dropped at the first byte of a name that no allowed name has, else at the end
// of its bad line; reading resumes at the next line that begins with "content-length" in any
// case. Zero bytes are not there at all.
class Plain {
public:
    explicit Plain(std::string_view input) {
        for (const char c : input) {
            if (c != '\0') in_ += c;
        }
    }

    Taken Read() {
        bool resync = false;
        bool lineStart = false;
        for (;;) {
            if (resync && !FindHeader(&lineStart)) return Left(in_.size() - std::min(at_, in_.size()));
            resync = true;
            // A header part at at_.
            long length = -1;
            bool type = false;
            for (;;) {
                // The name, byte by byte: one that no allowed name has drops the part there.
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
                    lineStart = false;
                    break;
                }
                const std::size_t most = kLine + 2;
                const std::size_t lf = in_.find('\n', at_);
                if (lf == std::string::npos || lf - at_ >= most) {
                    if (in_.size() - at_ < most) return Left(in_.size() - at_);
                    Dropped();
                    at_ += most;
                    lineStart = false;
                    break;
                }
                const std::string_view line(in_.data() + at_, lf - at_);
                at_ = lf + 1;
                lineStart = true;
                if (line.empty() || line.back() != '\r' ||
                    line.substr(0, line.size() - 1).find('\r') != std::string_view::npos) {
                    Dropped();
                    break;
                }
                const std::string_view content = line.substr(0, line.size() - 1);
                if (content.empty()) {
                    if (length < 0) {
                        Dropped();
                        break;
                    }
                    if (in_.size() - at_ < std::size_t(length)) return Left(in_.size() - at_);
                    taken_.pieces.emplace_back(true, QByteArray(in_.data() + at_, int(length)));
                    at_ += std::size_t(length);
                    resync = false;
                    break;
                }
                if (!Field(content, &length, &type)) {
                    Dropped();
                    break;
                }
            }
        }
    }

private:
    static constexpr std::size_t kLine = DAP::Framer::kMaxHeaderLine;

    static std::string Lower(std::string_view text) {
        std::string lower(text);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        }
        return lower;
    }

    static bool Continues(char c, std::size_t at) {
        static const std::string kLength = "content-length";
        static const std::string kType = "content-type";
        const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        return (at < kLength.size() && lower == kLength[at]) ||
               (at < kType.size() && lower == kType[at]);
    }

    // Whether a header line passes, noting what it gave.
    static bool Field(std::string_view content, long* length, bool* type) {
        const std::size_t colon = content.find(':');
        if (colon == std::string_view::npos) return false;
        const std::string name = Lower(content.substr(0, colon));
        std::string_view value = content.substr(colon + 1);
        if (name == "content-type") {
            if (*type) return false;
            *type = true;
            return std::none_of(value.begin(), value.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return (u < 0x20 && u != '\t') || u == 0x7F;
            });
        }
        if (name != "content-length" || *length >= 0) return false;
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        const std::size_t digits = value.find_first_not_of('0');
        if (digits == std::string_view::npos || value.size() - digits > 9) return false;
        const long number = std::stol(std::string(value.substr(digits)));
        if (number > DAP::Framer::kMaxBodyLength) return false;
        *length = number;
        return true;
    }

    // Moves at_ to the next line that begins with the length's name; false (at_ left where the
    // bytes that may still begin one start) when there is none.
    bool FindHeader(bool* lineStart) {
        static const std::string kName = "content-length";
        for (;;) {
            if (*lineStart) {
                const std::string head = Lower(std::string_view(in_).substr(at_, kName.size()));
                if (head == kName) return true;
                if (kName.compare(0, head.size(), head) == 0) return false;
            }
            const std::size_t lf = in_.find('\n', at_);
            if (lf == std::string::npos) {
                at_ = in_.size();
                return false;
            }
            at_ = lf + 1;
            *lineStart = true;
        }
    }

    void Dropped() { taken_.pieces.emplace_back(false, QByteArray()); }

    Taken Left(std::size_t left) {
        taken_.left = int(left);
        return taken_;
    }

    std::string in_;
    std::size_t at_ = 0;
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
    std::vector<std::pair<bool, QByteArray>> framed = bytewise.pieces;
    for (auto& [frame, bytes] : framed) {
        if (!frame) bytes.clear();
    }
    if (framed != plain.pieces || plain.left != bytewise.left) std::abort();
    return 0;
}
