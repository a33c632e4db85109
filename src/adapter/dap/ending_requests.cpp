#include "adapter/dap/ending_requests.h"

#include <cstring>
#include <string_view>

namespace DAP {

namespace {

constexpr std::string_view kMember = "\"command\"";
constexpr std::string_view kValues[] = {"\"disconnect\"", "\"terminate\""};
// Blanks tolerated on either side of the colon; a member spread wider is not looked for.
constexpr std::size_t kMostBlanks = 16;
// Enough to hold any member that may still end in the next bytes.
constexpr std::size_t kKept = kMember.size() + 2 * kMostBlanks + 1 + 12;

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end of the member whose name begins at `at`, or npos when it is no ending command (or not
// complete in the text).
std::size_t EndingMemberEnd(std::string_view text, std::size_t at) {
    std::size_t i = at + kMember.size();
    auto skip = [&] {
        for (std::size_t n = 0; i < text.size() && Blank(text[i]) && n < kMostBlanks; ++n)
            ++i;
    };
    skip();
    if (i >= text.size() || text[i] != ':') return std::string_view::npos;
    ++i;
    skip();
    for (std::string_view value : kValues) {
        if (text.substr(i, value.size()) == value) return i + value.size();
    }
    return std::string_view::npos;
}

} // namespace

int EndingRequestScanner::Feed(const char* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t old = tail_.size();
    tail_.append(data, size);
    const std::string_view text(tail_);
    int found = 0;
    for (std::size_t at = text.find(kMember); at != std::string_view::npos;
         at = text.find(kMember, at + 1)) {
        const std::size_t end = EndingMemberEnd(text, at);
        // A member that ended within the kept bytes was counted when they came.
        if (end != std::string_view::npos && end > old) ++found;
    }
    if (tail_.size() > kKept) tail_.erase(0, tail_.size() - kKept);
    return found;
}

} // namespace DAP
