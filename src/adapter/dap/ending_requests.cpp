#include "adapter/dap/ending_requests.h"

#include "adapter/dap/dap_msg.h"

#include <algorithm>
#include <string_view>

namespace DAP {

namespace {

constexpr std::string_view kName = "Content-Length: ";

bool Space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The header's number as the framer reads it (QByteArray::toInt: blanks around it and a sign
// allowed, and the text taken as a C string, up to a zero byte), when it is a length the framer
// takes; else 0.
std::size_t BodyLength(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::size_t i = 0;
    while (i < text.size() && Space(text[i]))
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') return 0;
        ++i;
    }
    const std::size_t digits = i;
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > tDAPMsg::kMaxBodyLength) return 0;
    }
    if (i == digits) return 0;
    while (i < text.size() && Space(text[i]))
        ++i;
    return i == text.size() ? std::size_t(value) : 0;
}

} // namespace

void EndingRequestScanner::StepHeader(char c) {
    switch (phase_) {
    case Phase::Name:
        // Only the name's first byte is a 'C', so a mismatch can only restart at this byte.
        if (c == kName[std::size_t(matched_)])
            ++matched_;
        else
            matched_ = c == kName[0] ? 1 : 0;
        if (std::size_t(matched_) == kName.size()) {
            phase_ = Phase::Number;
            lineBytes_ = matched_;
            number_.clear();
        }
        break;
    case Phase::Number:
        ++lineBytes_;
        if (c == '\n' && !number_.empty() && number_.back() == '\r') {
            number_.pop_back();
            bodyLeft_ = BodyLength(number_);
            // A bad number drops the line, and the search goes on after it.
            phase_ = bodyLeft_ > 0 ? Phase::Gap : Phase::Name;
            gapLeft_ = 2;
            matched_ = 0;
            return;
        }
        number_.push_back(c);
        // A line this long holds no number the framer takes: it drops it.
        if (lineBytes_ >= tDAPMsg::kMaxHeaderLine) {
            phase_ = Phase::Name;
            matched_ = 0;
        }
        break;
    case Phase::Gap:
        // The framer takes the blank line's two bytes as they are.
        if (--gapLeft_ == 0) {
            phase_ = Phase::Body;
            bodyBegun_ = false;
        }
        break;
    case Phase::Body:
        break;
    }
}

int EndingRequestScanner::Feed(const char* data, std::size_t size) {
    int found = 0;
    std::size_t i = 0;
    while (i < size) {
        if (phase_ != Phase::Body) {
            StepHeader(data[i++]);
            continue;
        }
        if (!bodyBegun_) {
            if (data[i] != '{') {
                // No body: the framer searches its bytes for a header, from this one on.
                phase_ = Phase::Name;
                matched_ = 0;
                continue;
            }
            bodyBegun_ = true;
            body_ = TopLevelMembers();
        }
        const std::size_t n = std::min(bodyLeft_, size - i);
        body_.Feed(data + i, n);
        i += n;
        bodyLeft_ -= n;
        if (bodyLeft_ == 0) {
            // A body that does not end with '}' is dropped whole; its last byte was read just now.
            if (data[i - 1] == '}' && body_.IsEndingRequest()) ++found;
            phase_ = Phase::Name;
            matched_ = 0;
        }
    }
    return found;
}

} // namespace DAP
