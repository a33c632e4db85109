// Names that no one can guess: for files and folders made where others may make theirs first (a
// shared temporary folder), so that a name cannot be taken in advance to block or redirect the
// one who makes it.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// length characters drawn from [A-Za-z0-9] with the kernel's random source (about 5.95 bits
// each, as mkdtemp draws them).
std::string RandomName(std::size_t length);

} // namespace platform
