/*
 * Splits incoming bytes at newlines and builds the current line in open_, up to kLineBytes.
 * Finished lines move into a deque capped at kLines, and the oldest is dropped when it overflows.
 * Bytes past the limit are discarded and cut_ is set, so the line, when it ends, has a split UTF-8
 * tail trimmed and the cut mark appended.
 */
#include "remote/output_tail.h"

#include <cstring>

namespace {

// Drops the start of a UTF-8 sequence that the cut split, so that the kept text stays valid.
void TrimSplitSequence(std::string* text) {
    const auto byte = [text](std::size_t at) { return static_cast<unsigned char>((*text)[at]); };
    std::size_t lead = text->size();
    while (lead > 0 && text->size() - lead < 3 && (byte(lead - 1) & 0xC0) == 0x80) --lead;
    if (lead == 0) return;
    --lead;
    const unsigned char first = byte(lead);
    // ASCII, or a stray continuation byte: nothing was split.
    if (first < 0xC0) return;
    // The lead byte gives the sequence length: 0xE2 gives 3, so with only two bytes kept from it,
    // the sequence is dropped.
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    if (text->size() - lead < length) text->resize(lead);
}

} // namespace

void OutputTail::Append(const char* data, std::size_t size) {
    while (size > 0) {
        const char* end = static_cast<const char*>(std::memchr(data, '\n', size));
        const std::size_t piece = end != nullptr ? static_cast<std::size_t>(end - data) : size;
        const std::size_t room = kLineBytes - open_.size();
        // With 990 bytes open and a 25-byte piece, room is 10: 10 bytes are kept and the line is
        // marked cut.
        if (piece > room) cut_ = true;
        open_.append(data, piece < room ? piece : room);
        if (end == nullptr) return;
        EndLine();
        // Also skips the newline itself.
        data += piece + 1;
        size -= piece + 1;
    }
}

void OutputTail::EndLine() {
    std::string line;
    line.swap(open_);
    if (cut_) {
        TrimSplitSequence(&line);
        line += kCutMark;
    } else if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    cut_ = false;
    lines_.push_back(std::move(line));
    if (lines_.size() > kLines) lines_.pop_front();
}

std::vector<std::string> OutputTail::Lines() const {
    std::vector<std::string> lines(lines_.begin(), lines_.end());
    if (!open_.empty() || cut_) {
        std::string last = open_;
        if (cut_) {
            TrimSplitSequence(&last);
            last += kCutMark;
        }
        lines.push_back(std::move(last));
        // Counting the open line can exceed kLines by one, so the oldest line goes.
        if (lines.size() > kLines) lines.erase(lines.begin());
    }
    return lines;
}
