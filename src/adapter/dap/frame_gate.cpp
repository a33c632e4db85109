#include "adapter/dap/frame_gate.h"

#include "adapter/dap/framer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace DAP {

namespace {

constexpr std::string_view kLengthName = "content-length:";
constexpr std::string_view kTypeName = "content-type:";
// The most bytes of a refused line shown in the log.
constexpr std::size_t kQuoted = 48;

char Lower(char c) {
    return char(std::tolower(static_cast<unsigned char>(c)));
}

// Whether text begins with name, or is the beginning of it, in any case.
bool Begins(std::string_view text, std::string_view name) {
    const std::size_t n = std::min(text.size(), name.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (Lower(text[i]) != name[i]) return false;
    }
    return true;
}

bool Named(std::string_view line, std::string_view name) {
    return line.size() >= name.size() && Begins(line, name);
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The bytes as a log line may show them: printable ASCII as it is, anything else as \xNN; at most
// kQuoted of them.
std::string Quoted(std::string_view bytes) {
    std::string text = "\"";
    for (const char c : bytes.substr(0, kQuoted)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            text += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            text += hex;
        }
    }
    return text + (bytes.size() > kQuoted ? "\"..." : "\"");
}

// What the log shows of bytes it may not quote.
std::string Hidden(std::size_t count) {
    return "(" + std::to_string(count) + " bytes, not shown)";
}

// The header's length, or 0 when it is none from 1 to the framer's limit. Leading zeros are a
// spelling of the same number, however many the line holds.
long long Length(std::string_view value) {
    if (value.empty()) return 0;
    while (value.size() > 1 && value.front() == '0')
        value.remove_prefix(1);
    if (value.size() > 9) return 0;
    long long length = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return 0;
        length = length * 10 + (c - '0');
    }
    return length <= DAP::Framer::kMaxBodyLength ? length : 0;
}

} // namespace

bool FrameGate::Feed(const char* data, std::size_t size, QByteArray* out) {
    if (Refused()) return false;
    const int kept = out->size();
    for (std::size_t i = 0; i < size && !Refused();) {
        if (phase_ == Phase::Header) {
            StepHeader(data, i, size, out);
            ++i;
        } else if (!bodyBegun_ && data[i] != '{') {
            Refuse("a message body that does not begin with '{': " +
                   Shown(std::string_view(data + i, size - i)));
        } else {
            bodyBegun_ = true;
            const std::size_t n = std::min(bodyLeft_, size - i);
            out->append(data + i, int(n));
            i += n;
            bodyLeft_ -= n;
            if (bodyLeft_ == 0) phase_ = Phase::Header;
        }
    }
    if (!Refused()) return true;
    // Nothing of a stream that is refused is served.
    out->truncate(kept);
    return false;
}

void FrameGate::StepHeader(const char* data, std::size_t at, std::size_t size, QByteArray* out) {
    const char c = data[at];
    const bool afterCr = !line_.empty() && line_.back() == '\r';
    if (c == '\n' && afterCr) {
        line_.pop_back();
        if (!line_.empty()) {
            LineEnded();
            line_.clear();
            return;
        }
        if (length_ < 0) {
            Refuse("a header without Content-Length");
            return;
        }
        *out += "Content-Length: " + QByteArray::number(length_) + "\r\n\r\n";
        phase_ = Phase::Body;
        bodyLeft_ = std::size_t(length_);
        bodyBegun_ = false;
        headerSeen_ = true;
        length_ = -1;
        typeSeen_ = false;
        return;
    }
    if (c == '\n' || afterCr) {
        Refuse("a header line that does not end with CR LF: " + LineShown(data, at, size));
        return;
    }
    line_.push_back(c);
    if (line_.size() > kMostLineBytes) {
        Refuse("a header line longer than " + std::to_string(kMostLineBytes) +
               " bytes: " + LineShown(data, at, size));
        return;
    }
    // Seen at its first byte that no allowed header has there; a CR may still end the line.
    if (c != '\r' && !Begins(line_, kLengthName) && !Begins(line_, kTypeName))
        Refuse("the header line " + LineShown(data, at, size) +
               ", which is not a DAP header (DAP allows Content-Length and Content-Type)");
}

void FrameGate::LineEnded() {
    const std::string_view line(line_);
    if (Named(line, kLengthName)) {
        const std::string_view value = Trimmed(line.substr(kLengthName.size()));
        const long long length = Length(value);
        if (length_ >= 0)
            Refuse("a second Content-Length line");
        else if (length == 0)
            Refuse("the Content-Length " + Shown(value) + ", which is not a length from 1 to " +
                   std::to_string(DAP::Framer::kMaxBodyLength));
        else
            length_ = length;
    } else if (Named(line, kTypeName)) {
        const std::string_view value = line.substr(kTypeName.size());
        const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
            return c == '\t' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
        });
        if (typeSeen_)
            Refuse("a second Content-Type line");
        else if (!plain)
            Refuse("a Content-Type line with control characters: " + Shown(line));
        typeSeen_ = true;
    } else {
        // The beginning of an allowed name, ended early ("Content-Len").
        Refuse("the header line " + Shown(line) + ", which is not a DAP header");
    }
}

std::string FrameGate::LineShown(const char* data, std::size_t at, std::size_t size) const {
    std::string_view rest(data + at + 1, size - at - 1);
    rest = rest.substr(0, rest.find_first_of("\r\n"));
    if (HeaderSeen()) return Hidden(line_.size() + rest.size());
    return Quoted(line_ + std::string(rest.substr(0, kQuoted)));
}

std::string FrameGate::Shown(std::string_view bytes) const {
    return HeaderSeen() ? Hidden(bytes.size()) : Quoted(bytes);
}

void FrameGate::Refuse(const std::string& why) {
    if (why_.empty()) why_ = why;
}

} // namespace DAP
