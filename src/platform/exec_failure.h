// The words for a program that could not be started: the system's reason, told as a user reads
// it (not found, permission denied, a folder, not an executable).
#pragma once

#include <string>

namespace platform {

// "<program>: <what is wrong> (<the system's text>)" for the errno of a failed exec of program.
// Looks at the file (after the failure) to tell a folder or a file without execute permission
// from other refusals.
std::string ExecFailureText(int error, const std::string& program);

} // namespace platform
