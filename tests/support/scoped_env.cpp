/*
 * Saves a variable's value, or its absence, on construction and puts that back on destruction, so
 * a variable that was unset ends unset rather than empty.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace testsupport {

namespace {

std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void PutEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

} // namespace

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value)
    : name_(name), old_(GetEnv(name)) {
    PutEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
    PutEnv(name_, old_);
}

} // namespace testsupport
