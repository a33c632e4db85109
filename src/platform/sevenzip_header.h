// What a 7z archive's header declares, read before libarchive reads it. libarchive reserves
// memory for every file, folder and stream a header names, as soon as it reads their number; a
// header of a few hundred kilobytes, compressed, can name a million. A caller that bounds the
// entries of an archive from outside reads the numbers here first, with the header's own size
// bounded, and lets libarchive open only an archive within the bounds.
#pragma once

#include <cstdint>
#include <string>

namespace sevenzip {

struct HeaderCounts {
    std::uint64_t files = 0;
    std::uint64_t folders = 0;       // of the main streams
    std::uint64_t packStreams = 0;   // of the main streams
    std::uint64_t unpackStreams = 0; // the files' streams in all folders
    std::uint64_t headerBytes = 0;   // the header, unpacked
    bool headerTooLarge = false;     // the reason of a failure: past maxHeaderBytes
};

// Reads the counts of the archive at path (a path for the files layer). A header packed with
// anything but LZMA, LZMA2 or no method, a header larger than maxHeaderBytes unpacked, and every
// damage found on the way fail, with why. The numbers are what the header says: the archive may
// still fail to read.
bool ReadHeaderCounts(const char* path, std::uint64_t maxHeaderBytes, HeaderCounts* counts,
                      std::string* why);
// The same for the archive the caller holds open as fd (held >= 0), else the one path leads to.
bool ReadHeaderCounts(const char* path, int held, std::uint64_t maxHeaderBytes,
                      HeaderCounts* counts, std::string* why);

} // namespace sevenzip
