// The passwords a replay archive may be protected with. Archives made for the import use a
// password derived from a base password and the size of their log, or a fixed fallback password.
// Both base values are settings (NEXAL_REPLAY_DEFAULT_PASSWORD, NEXAL_REPLAY_FALLBACK_PASSWORD)
// whose built-in defaults archives made elsewhere must share. The passwords are never logged.
#pragma once

#include <string>
#include <string_view>

namespace replay {

inline constexpr char kDefaultPasswordSetting[] = "NEXAL_REPLAY_DEFAULT_PASSWORD";
inline constexpr char kFallbackPasswordSetting[] = "NEXAL_REPLAY_FALLBACK_PASSWORD";
// A file whose first line is the base password, as --password-file names one: a password given
// on the command line is visible to every user of the machine (/proc/<pid>/cmdline).
inline constexpr char kPasswordFileSetting[] = "NEXAL_REPLAY_PASSWORD_FILE";

// The first line of a password file (without its line end; a file of one line without an end
// is that line). False with the reason for a file that cannot be read or is no regular file.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* why);

// The base password when none is given on the command line (64 printable characters built in).
std::string DefaultPassword();
// The fixed fallback password (256 printable characters built in).
std::string FallbackPassword();

// The password of an archive: the base, immediately followed by the decimal size of the
// archive's log entry when it has one; its MD5 in lower-case hexadecimal; then six times the
// lower-case hexadecimal SHA-512 of the text before.
std::string DerivePassword(std::string_view base, std::string_view logSizeText);

} // namespace replay
