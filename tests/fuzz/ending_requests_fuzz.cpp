// The ending requests seen in the IDE's raw bytes, on the reader's thread: the bytes handed over
// in blocks cut anywhere. Besides crashes and the sanitizers' findings, a finding is a count that
// differs from the count of the same bytes handed over whole, or more ending requests than the
// bytes hold "command" members.
#include "adapter/dap/ending_requests.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the largest piece; the bytes themselves then cut the stream.
    const std::size_t grain = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    DAP::EndingRequestScanner whole;
    const int expected = whole.Feed(bytes, length);

    DAP::EndingRequestScanner pieces;
    int found = 0;
    for (std::size_t at = 0, i = 0; at < length; ++i) {
        const std::size_t piece = 1 + static_cast<unsigned char>(bytes[i % length]) % grain;
        const std::size_t n = std::min(piece, length - at);
        found += pieces.Feed(bytes + at, n);
        at += n;
    }
    if (found != expected) std::abort();

    const std::string_view text(bytes, length);
    int members = 0;
    for (std::size_t at = text.find("\"command\""); at != std::string_view::npos;
         at = text.find("\"command\"", at + 1)) {
        ++members;
    }
    if (expected > members) std::abort();
    return 0;
}
