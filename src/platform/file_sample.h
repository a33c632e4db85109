// What tells one version of a file from another without reading all of it: its size, its
// modification time to the nanosecond, and its first and last bytes, all read through one
// descriptor so that they describe the same file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct FileSample {
    std::int64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    std::string head; // the first bytes (at most the edge asked for)
    std::string tail; // the last bytes (at most the edge asked for; empty when head holds all)
};

// The sample of the regular file at path, with edge bytes at each end. False, with errno, when it
// cannot be opened or read, or is no regular file.
bool SampleFile(const std::string& path, std::size_t edge, FileSample* sample);
// The same for the file open as fd (read at its offsets, its position untouched).
bool SampleOpenFile(int fd, std::size_t edge, FileSample* sample);

} // namespace platform
