// The calling thread's call stack as symbol names.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Up to maxFrames return addresses of the calling thread, innermost first (index 0 is the
// caller of CaptureStack), each turned into a demangled function name, or "module+0xoffset"
// when the address has no exported symbol.
std::vector<std::string> CaptureStack(int maxFrames);

} // namespace platform
