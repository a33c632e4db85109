// The key that scrambles the password stored in a container. Every program that reads or writes
// these containers must use the same seven bytes, so the key is a setting.
#pragma once

#include <array>
#include <cstdint>

namespace ybzip {

// 14 hexadecimal digits, for example "59425A9C3ED127" (the default).
inline constexpr char kKeySetting[] = "NEXAL_CONTAINER_KEY";

using ScrambleKeyBytes = std::array<std::uint8_t, 7>;

// The key in force: the setting when it holds 14 hexadecimal digits, else the default (a
// setting of another form is ignored, with a warning in the log).
ScrambleKeyBytes ScrambleKey();

} // namespace ybzip
