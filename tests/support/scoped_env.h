// Sets an environment variable for the object's life and restores it afterwards.
#pragma once

#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
public:
    // An empty optional unsets the variable.
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace testsupport
