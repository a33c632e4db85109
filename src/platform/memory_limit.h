// A cap on how much memory the process may still take: for a mode that reads what outside
// libraries decode (the replay import), so that no input makes it take the machine's memory.
#pragma once

#include <cstdint>

namespace platform {

// From now on the process's data (its heap and private writable mappings) may grow by at most
// bytes beyond what it holds now; allocations past that fail, as they do on a machine without
// overcommit, and the libraries report their out-of-memory errors. A lower cap already in force
// stays. False when the cap cannot be set.
bool LimitMemoryGrowth(std::uint64_t bytes);

} // namespace platform
