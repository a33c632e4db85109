/*
 * Reads the two wait bounds from settings on top of the defaults. Each setting that is not a whole
 * number of seconds within range keeps its default and adds a warning line.
 */
#include "cliconn/wait_bounds.h"

#include "platform/settings.h"

#include <cerrno>
#include <cstdlib>

namespace {

void Read(const char* setting, int* seconds, std::string* warnings) {
    const std::optional<std::string> text = platform::Setting(setting);
    if (!text) return;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text->c_str(), &end, 10);
    // The whole text must be one decimal number: "15s" fails on *end, an overflow on errno, and
    // "0" on the range. The warning names the default still held in *seconds.
    if (errno == 0 && end != text->c_str() && *end == '\0' && value >= 1 &&
        value <= WaitBounds::kMostSeconds) {
        *seconds = static_cast<int>(value);
        return;
    }
    if (warnings != nullptr) {
        *warnings += std::string(setting) + "=\"" + *text + "\" is not a whole number of seconds " +
                     "from 1 to " + std::to_string(WaitBounds::kMostSeconds) + "; " +
                     std::to_string(*seconds) + " s is used\n";
    }
}

} // namespace

WaitBounds WaitBounds::FromSettings(std::string* warnings) {
    WaitBounds bounds;
    Read(kConnectTimeoutSetting, &bounds.connectSeconds, warnings);
    Read(kAnswerTimeoutSetting, &bounds.answerSeconds, warnings);
    return bounds;
}
