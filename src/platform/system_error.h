// The calling thread's last system error and its text.
#pragma once

#include <string>

namespace platform {

// The error number the last failed system call of this thread left (errno).
int LastSystemError();

// The system's message for an error number, without a line end; empty when it has none.
std::string SystemErrorMessage(int code);

} // namespace platform
