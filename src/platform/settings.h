// The program's settings. They come from the environment, so that a deployment (or a test) can
// change them without a configuration file; an empty value counts as unset. Each setting that
// replaces a value the program used to carry built in keeps that value as its default.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace platform {

inline std::optional<std::string> Setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// A PEM file holding the unencrypted RSA-2048 private key of the system key pair, which protects
// the per-user key folder. Unset: the pair built into the program.
inline constexpr char kSystemKeyFileSetting[] = "NEXAL_SYSTEM_KEY_FILE";

// The pass phrase of TLS private-key files.
inline constexpr char kTlsPassPhraseSetting[] = "NEXAL_TLS_PASSPHRASE";
inline constexpr char kTlsPassPhraseDefault[] = "lobu";

inline std::string TlsPassPhrase() {
    return Setting(kTlsPassPhraseSetting).value_or(kTlsPassPhraseDefault);
}

} // namespace platform
