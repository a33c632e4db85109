#include "lib_base/fileerrors.h"

#include "lib_base/tr.h"
#include "platform/log.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr int kFirstCode = -1;
constexpr char kUnexpected[] = "Unexpected error code";

// Host code to file-error code, sorted by host code; built once from the rows.
const std::vector<std::pair<std::int32_t, int>>& HostCodes() {
    static const std::vector<std::pair<std::int32_t, int>> codes = [] {
        std::vector<std::pair<std::int32_t, int>> built;
        for (int i = 0; i < kFileErrorRowCount; ++i)
            for (int h = 0; h < kFileErrorRows[i].hostCount; ++h)
                built.emplace_back(kFileErrorRows[i].hosts[h], kFileErrorRows[i].code);
        std::sort(built.begin(), built.end());
        return built;
    }();
    return codes;
}

} // namespace

const char* FileErrorText(int code) {
    const long long index = static_cast<long long>(code) - kFirstCode;
    if (index < 0 || index >= kFileErrorRowCount) return kUnexpected;
    return kFileErrorRows[index].text;
}

int FileErrorFromHost(std::uint32_t hostCode, const char* sourceFile, int sourceLine) {
    // The negative codes of the file-expansion library arrive as their unsigned 32 bits.
    const std::int32_t host = static_cast<std::int32_t>(hostCode);
    const auto& codes = HostCodes();
    const auto it = std::lower_bound(codes.begin(), codes.end(), std::make_pair(host, kFirstCode));
    if (it != codes.end() && it->first == host) return it->second;
    // Standard output carries the DAP stream, so the trace goes to the log.
    nexlog::Logf(nexlog::Verbosity_WARNING, __FILE__, __LINE__,
                 "*** hostToFE() cod [%d] %s [%s:%d] %s.", host, TrLocal("called from").constData(),
                 sourceFile != nullptr ? sourceFile : "", sourceLine,
                 TrLocal("unexpected").constData());
    return -1;
}
