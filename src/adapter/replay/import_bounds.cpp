/*
 * FromSettings starts from the struct's defaults and replaces each bound with its setting through
 * Read; a setting that is not a positive whole number keeps the default and adds a warning line.
 * NameBound and ShortPrefix shape the text that messages quote, and StopPoint turns a pending stop
 * request into an ImportStopped exception.
 */
#include "adapter/replay/import_bounds.h"

#include "platform/plain_text.h"
#include "platform/settings.h"
#include "platform/stop_request.h"

#include <cerrno>
#include <cstdlib>

namespace replay {

namespace {

void Read(const char* setting, std::uint64_t* bound, std::string* warnings) {
    const auto text = platform::Setting(setting);
    if (!text) return;
    errno = 0;
    char* end = nullptr;
    // errno catches overflow; *end == '\0' refuses trailing text such as "12k"; value > 0 refuses
    // "0" and an empty setting; strtoull accepts a leading '-' and negates it, so text beginning
    // with '-' is refused separately.
    const unsigned long long value = std::strtoull(text->c_str(), &end, 10);
    if (errno == 0 && *end == '\0' && value > 0 && (*text)[0] != '-') {
        *bound = value;
        return;
    }
    // *bound is still the default here, so the warning names the value that holds.
    if (warnings != nullptr)
        *warnings += std::string(setting) + " is not a positive whole number (\"" +
                     platform::PlainText(ShortPrefix(*text)) + "\"); " + std::to_string(*bound) +
                     " holds\n";
}

} // namespace

ImportBounds ImportBounds::FromSettings(std::string* warnings) {
    ImportBounds b;
    Read(kMaxEntriesSetting, &b.entries, warnings);
    Read(kMaxEntryDepthSetting, &b.entryDepth, warnings);
    Read(kMaxEntryBytesSetting, &b.entryBytes, warnings);
    Read(kMaxTotalBytesSetting, &b.totalBytes, warnings);
    Read(kMaxVersionBytesSetting, &b.versionBytes, warnings);
    Read(kMaxInfoBytesSetting, &b.infoBytes, warnings);
    Read(kMaxLineBytesSetting, &b.lineBytes, warnings);
    Read(kMaxHeldBytesSetting, &b.heldBytes, warnings);
    Read(kMaxMemorySetting, &b.memoryBytes, warnings);
    return b;
}

std::string NameBound(const char* setting, std::uint64_t value, const char* unit) {
    return std::string(setting) + " (" + std::to_string(value) + " " + unit + ")";
}

// A 100-byte text gives its first 64 bytes plus "...", 67 bytes in all; a text of exactly 64 bytes
// comes back whole.
std::string ShortPrefix(const std::string& text) {
    constexpr std::size_t kShown = 64;
    return text.size() <= kShown ? text : text.substr(0, kShown) + "...";
}

void StopPoint() {
    if (platform::StopRequested()) throw ImportStopped();
}

} // namespace replay
