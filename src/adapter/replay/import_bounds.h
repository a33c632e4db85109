// The bounds of a replay import. An archive comes from outside, and each bound keeps what one
// hostile archive can make the import write or hold: the entries it extracts, how deep each lies,
// and their bytes (checked against the listing before anything is written, and again while
// writing), the two description files it reads whole, the length of a log line, and the bytes of
// the lines it holds until the next timed line. Each is a setting; the defaults lie far above any
// real recording (three entries beside each other, one line of version, one JSON object, lines of
// a few kilobytes).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace replay {

struct ImportBounds {
    std::uint64_t entries = 1000;
    // The parts of an entry's name, its folders and itself ("a/b/c.txt" lies 3 deep).
    std::uint64_t entryDepth = 64;
    std::uint64_t entryBytes = std::uint64_t{4} << 30;
    std::uint64_t totalBytes = std::uint64_t{8} << 30;
    std::uint64_t versionBytes = 4096;
    std::uint64_t infoBytes = std::uint64_t{1} << 20;
    std::uint64_t lineBytes = std::uint64_t{16} << 20;
    std::uint64_t heldBytes = std::uint64_t{32} << 20;
    // How much the import's memory may grow beyond what the program holds when it starts; the
    // backstop for the archive engines' own allocations, which the bounds above cannot see.
    std::uint64_t memoryBytes = std::uint64_t{1} << 30;

    // The defaults with each setting that holds a positive whole number in their place; a setting
    // that does not is named in *warnings (one line each) and its default stays.
    static ImportBounds FromSettings(std::string* warnings = nullptr);
};

inline constexpr char kMaxEntriesSetting[] = "NEXAL_REPLAY_MAX_ENTRIES";
inline constexpr char kMaxEntryDepthSetting[] = "NEXAL_REPLAY_MAX_ENTRY_DEPTH";
inline constexpr char kMaxEntryBytesSetting[] = "NEXAL_REPLAY_MAX_ENTRY_BYTES";
inline constexpr char kMaxTotalBytesSetting[] = "NEXAL_REPLAY_MAX_TOTAL_BYTES";
inline constexpr char kMaxVersionBytesSetting[] = "NEXAL_REPLAY_MAX_VERSION_BYTES";
inline constexpr char kMaxInfoBytesSetting[] = "NEXAL_REPLAY_MAX_INFO_BYTES";
inline constexpr char kMaxLineBytesSetting[] = "NEXAL_REPLAY_MAX_LINE_BYTES";
inline constexpr char kMaxHeldBytesSetting[] = "NEXAL_REPLAY_MAX_HELD_BYTES";
inline constexpr char kMaxMemorySetting[] = "NEXAL_REPLAY_MAX_MEMORY";

// Why an import stops half-way, thrown where it is found: the import keeps nothing of its run.
class ImportAbandoned : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bound the import met.
class BoundExceeded : public ImportAbandoned {
public:
    // file: the entry or the archive; what: the sentence that follows its name, naming the
    // setting and its value.
    BoundExceeded(const std::string& file, const std::string& what)
        : ImportAbandoned(file + " " + what), file_(file) {}
    const std::string& file() const { return file_; }

private:
    std::string file_;
};

// A request to stop (Ctrl-C, or the editor that cancels the import), met at a safe point.
class ImportStopped : public ImportAbandoned {
public:
    ImportStopped() : ImportAbandoned("cancelled") {}
};

// Throws ImportStopped once a stop has been requested (platform/stop_request.h).
void StopPoint();

// "<the setting> (<value> bytes)", the way every message names a bound.
std::string NameBound(const char* setting, std::uint64_t value, const char* unit = "bytes");

// The start of a file's text for a message, never the whole of it: up to 64 bytes, and "..." when
// there was more.
std::string ShortPrefix(const std::string& text);

} // namespace replay
