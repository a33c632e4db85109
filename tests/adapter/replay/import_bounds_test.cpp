// A hostile archive against the import's bounds: each bound, passed by an archive made here, stops
// the import with a message naming the bound and the file, exit status 1, no database and no
// extracted file left (whatever --keepExtractedFiles says), and the import's memory stays far
// below what the archive would have made it take.
#include "import_workspace.h"
#include "support/many_entries_7z.h"
#include "support/run_program.h"

#include <QDir>
#include <algorithm>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

namespace {

using replaytest::FixtureEntries;
using replaytest::ImportRun;
using replaytest::ImportWorkspace;
using Generator = ImportWorkspace::Generator;
using Entries = std::vector<std::pair<std::string, Generator>>;

constexpr std::size_t kMiB = 1 << 20;

// size bytes: the head, then the filler byte repeated, then the tail.
Generator Bytes(std::string head, std::size_t size, char filler, std::string tail = "") {
    auto at = std::make_shared<std::size_t>(0);
    return [=](char* buffer, std::size_t room) {
        std::size_t n = 0;
        while (n < room && *at < size) {
            const std::size_t i = (*at)++;
            buffer[n++] = i < head.size()           ? head[i]
                          : i >= size - tail.size() ? tail[i - (size - tail.size())]
                                                    : filler;
        }
        return n;
    };
}

// The text of an entry, as it is.
Generator Text(const std::string& text) {
    return Bytes(text, text.size(), ' ');
}

// The generators' bytes one after another.
Generator Concat(std::vector<Generator> parts) {
    auto at = std::make_shared<std::size_t>(0);
    return [=](char* buffer, std::size_t room) mutable {
        std::size_t n = 0;
        while (n < room && *at < parts.size()) {
            const std::size_t got = parts[*at](buffer + n, room - n);
            if (got == 0) ++*at;
            n += got;
        }
        return n;
    };
}

// Lines of a variable's dump, none timed, for size bytes, then one timed line.
Generator HeldLines(std::size_t size) {
    auto at = std::make_shared<std::size_t>(0);
    return [=](char* buffer, std::size_t room) {
        static const std::string line = "x (N) (4) = " + std::string(1000, '7') + "\n";
        static const std::string timed = "<10:00:00:000> P.NXS-1-d\n";
        std::size_t n = 0;
        while (n + line.size() + timed.size() <= room && *at < size) {
            std::memcpy(buffer + n, line.data(), line.size());
            n += line.size();
            *at += line.size();
            if (*at >= size) {
                std::memcpy(buffer + n, timed.data(), timed.size());
                n += timed.size();
            }
        }
        return n;
    };
}

// The fixture's entries, the named one replaced.
Entries Fixture(const std::string& replaced = "", Generator with = nullptr) {
    Entries entries;
    for (const replaytest::Entry& e : FixtureEntries())
        entries.emplace_back(e.name, e.name == replaced ? with : Text(e.bytes));
    return entries;
}

// The entries read whole, for an archive that is made of whole entries (a 7z).
std::vector<replaytest::Entry> Whole(const Entries& entries) {
    std::vector<replaytest::Entry> whole;
    for (const auto& [name, generator] : entries) {
        std::string bytes;
        char buffer[65536];
        for (std::size_t n; (n = generator(buffer, sizeof buffer)) > 0;)
            bytes.append(buffer, n);
        whole.push_back({name, bytes});
    }
    return whole;
}

// The fixture's entries and one nested a level deeper than the bound allows.
Entries TooDeep() {
    Entries e = Fixture();
    std::string deep;
    for (int i = 0; i < 64; ++i)
        deep += "d/";
    e.emplace_back(deep + "x.txt", Text("x"));
    return e;
}

void ExpectNothingKept(const ImportWorkspace& w, const ImportRun& run) {
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("the import stops and keeps nothing"), std::string::npos) << run.err;
    EXPECT_TRUE(w.DatabaseFolders().empty());
    EXPECT_TRUE(w.Map().isEmpty());
    EXPECT_EQ(QDir(QString::fromStdString(w.At(""))).entryList({"extracted*"}, QDir::AllEntries),
              QStringList());
}

// docs/replay-import.md's figure for the peak memory of any import with the default bounds.
// The checkers of the test builds add memory of their own: half as much again for the address
// checker (its shadow memory and redzones); the thread checker's shadow is too large for the
// figure to say anything.
#if defined(__SANITIZE_THREAD__)
constexpr long kPeakBoundMiB = 0;
#elif defined(__SANITIZE_ADDRESS__)
constexpr long kPeakBoundMiB = 384;
#else
constexpr long kPeakBoundMiB = 256;
#endif

void ExpectPeakWithinTheFigure(const ImportRun& run) {
    std::fprintf(stderr, "peak %ld MiB\n", run.peakRssKiB / 1024);
    if (kPeakBoundMiB > 0) {
        EXPECT_LT(run.peakRssKiB / 1024, kPeakBoundMiB);
    }
}

// The address checker's own memory grows with what the import allocates; its quarantine holds
// freed memory back, so a small one keeps the measure about the import.
const std::pair<std::string, std::string> kSmallQuarantine = {
    "ASAN_OPTIONS", "detect_leaks=0:quarantine_size_mb=16:allocator_may_return_null=1"};
// The thread checker's allocator ends the process on a refused allocation unless told otherwise,
// where the import must see the refusal as a plain process would.
const std::pair<std::string, std::string> kRefusalsReturn = {
    "TSAN_OPTIONS", "halt_on_error=1:allocator_may_return_null=1"};

TEST(ReplayImportBoundsTest, EachBoundStopsTheImportNamingItselfAndTheFile) {
    struct Case {
        const char* name;
        std::string setting; // set to its value below; empty: the defaults
        std::string value;
        Entries entries;
        std::string message; // the file and what it passed
        bool sevenZip = false; // a 7z archive, else a zip
    };
    const std::string tooDeep =
        "d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/d/... lies deeper than "
        "NEXAL_REPLAY_MAX_ENTRY_DEPTH (64 levels) allows";
    std::vector<Case> cases = {
        {"entries", "NEXAL_REPLAY_MAX_ENTRIES", "3",
         [] {
             Entries e = Fixture();
             e.emplace_back("extra.txt", Text("x"));
             return e;
         }(),
         "holds more entries than NEXAL_REPLAY_MAX_ENTRIES (3 entries) allows"},
        {"an entry's depth", "", "", TooDeep(), tooDeep},
        // Named as the archive lists it, whatever the engine's own separator.
        {"an entry's depth in a 7z archive", "", "", TooDeep(), tooDeep, true},
        {"an entry's bytes", "NEXAL_REPLAY_MAX_ENTRY_BYTES", std::to_string(kMiB),
         Fixture("orxreplay.log", Bytes("", 2 * kMiB, '\n')),
         "orxreplay.log is larger than NEXAL_REPLAY_MAX_ENTRY_BYTES (1048576 bytes) allows"},
        {"all the bytes", "NEXAL_REPLAY_MAX_TOTAL_BYTES", std::to_string(kMiB),
         [] {
             Entries e = Fixture("orxreplay.log", Bytes("", kMiB / 2, '\n'));
             e.emplace_back("second.bin", Bytes("", kMiB / 2, 'b'));
             return e;
         }(),
         "second.bin takes the archive's entries past NEXAL_REPLAY_MAX_TOTAL_BYTES (1048576 "
         "bytes)"},
        {"the version file", "", "", Fixture("VERSION.TXT", Bytes("11.4.7.", 8192, '1')),
         "VERSION.TXT is larger than NEXAL_REPLAY_MAX_VERSION_BYTES (4096 bytes) allows"},
        {"the execution description", "NEXAL_REPLAY_MAX_INFO_BYTES", "65536",
         Fixture("EXECUTIONSINFO.TXT", Bytes("{\"e1\":\"", 100000, 'j', "\"}")),
         "EXECUTIONSINFO.TXT is larger than NEXAL_REPLAY_MAX_INFO_BYTES (65536 bytes) allows"},
        {"a line", "NEXAL_REPLAY_MAX_LINE_BYTES", std::to_string(kMiB),
         Fixture("orxreplay.log", Bytes("<Push>MAIN\nx (C) (3) = \"", 3 * kMiB, 'c', "\"\n")),
         "orxreplay.log holds a line longer than NEXAL_REPLAY_MAX_LINE_BYTES (1048576 bytes) "
         "allows"},
        {"a line after a UTF-8 mark", "NEXAL_REPLAY_MAX_LINE_BYTES", std::to_string(kMiB),
         Fixture("orxreplay.log", Bytes("\xEF\xBB\xBF<Push>MAIN\n", 3 * kMiB, 'c', "\n")),
         "orxreplay.log holds a line longer than NEXAL_REPLAY_MAX_LINE_BYTES (1048576 bytes) "
         "allows"},
        {"a line after a UTF-16 mark", "NEXAL_REPLAY_MAX_LINE_BYTES", std::to_string(kMiB),
         Fixture("orxreplay.log", Bytes(std::string("\xFF\xFE<\0P\0", 6), 6 * kMiB, '\0')),
         "orxreplay.log holds a line longer than NEXAL_REPLAY_MAX_LINE_BYTES (1048576 bytes) "
         "allows"},
        {"lines held", "NEXAL_REPLAY_MAX_HELD_BYTES", std::to_string(kMiB),
         Fixture("orxreplay.log", HeldLines(3 * kMiB)),
         "orxreplay.log holds more lines before its next timed line than "
         "NEXAL_REPLAY_MAX_HELD_BYTES (1048576 bytes) allows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportWorkspace w;
        const std::string archive = c.sevenZip ? w.MakeRaw7z("rec.7z", Whole(c.entries))
                                               : w.MakeStreamedZip("rec.orxreplay", c.entries);
        std::vector<std::pair<std::string, std::string>> settings = {kSmallQuarantine};
        if (!c.setting.empty()) settings.emplace_back(c.setting, c.value);
        const ImportRun run =
            w.Run({"--importORXReplay", archive, "--keepExtractedFiles"}, settings);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        ExpectNothingKept(w, run);
        ExpectPeakWithinTheFigure(run);
    }
}

// With the bounds as they come, archives that would make the import hold hundreds of megabytes
// (a line far longer than any, the lines of a dump that never ends, a version file read whole)
// are refused, and the most the bounds let through (two lines as long as allowed, held until a
// timed line and then imported) is imported: the peak resident memory stays under the figure
// docs/replay-import.md gives for any archive.
TEST(ReplayImportBoundsTest, ThePeakMemoryOfAnImportIsBoundedWhateverTheArchive) {
    const std::size_t longest = 16 * kMiB - 256;
    const struct {
        const char* name;
        Entries entries;
        bool imported;
    } cases[] = {
        {"a line of 96 MiB",
         Fixture("orxreplay.log", Bytes("<Push>M\nx (C) (3) = \"", 96 * kMiB, 'c', "\"\n")), false},
        {"a line of 96 MiB after a mark",
         Fixture("orxreplay.log", Bytes("\xEF\xBB\xBF<Push>M\n", 96 * kMiB, 'c', "\n")), false},
        {"80 MiB of lines before a timed line", Fixture("orxreplay.log", HeldLines(80 * kMiB)),
         false},
        {"a version of 32 MiB", Fixture("VERSION.TXT", Bytes("11.4.7.", 32 * kMiB, '1')), false},
        {"two lines as long as allowed, held and imported",
         Fixture("orxreplay.log",
                 Concat({Text("<Push>M\n<10:00:00:000> P.NXS-1-d\nx (C) (3) = \""),
                         Bytes("", longest, 'c'), Text("\"\ny (C) (3) = \""),
                         Bytes("", longest, 'c'), Text("\"\n<10:00:00:100> P.NXS-2-d\n")})),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportWorkspace w;
        const ImportRun run =
            w.Run({"--importORXReplay", w.MakeStreamedZip("rec.orxreplay", c.entries)},
                  {kSmallQuarantine});
        if (c.imported)
            EXPECT_EQ(run.exitCode, 0) << run.err;
        else
            ExpectNothingKept(w, run);
        ExpectPeakWithinTheFigure(run);
    }
}

// The archive engine of 7z reserves memory for every entry of a header as soon as it reads their
// number: a header of a hundred and sixty kilobytes stands for a million entries. Its numbers are
// read before, and the archive is refused with the bound it passes.
TEST(ReplayImportBoundsTest, A7zHeaderOfAMillionEntriesIsRefusedBeforeTheEngineReadsIt) {
    ImportWorkspace w;
    const std::string archive = w.At("many.7z");
    testsupport::WriteEmptyEntries7z(archive, 1000000);
    const ImportRun run = w.Run({"--importORXReplay", archive}, {kSmallQuarantine});
    ExpectNothingKept(w, run);
    EXPECT_NE(run.err.find("holds more entries than NEXAL_REPLAY_MAX_ENTRIES"), std::string::npos)
        << run.err;
    ExpectPeakWithinTheFigure(run);
    // Within the size of header the bound of entries allows, the count itself refuses it.
    ImportWorkspace again;
    const std::string smaller = again.At("many.7z");
    testsupport::WriteEmptyEntries7z(smaller, 2000);
    const ImportRun refused = again.Run({"--importORXReplay", smaller}, {kSmallQuarantine});
    EXPECT_NE(refused.err.find("holds more entries than NEXAL_REPLAY_MAX_ENTRIES (1000 entries) "
                               "allows"),
              std::string::npos)
        << refused.err;
    ExpectNothingKept(again, refused);
}

// The memory cap is the backstop for what an archive engine reserves on its own: a 7z archive
// whose LZMA coder asks for a dictionary of 3.75 GiB (its header made plain with 7-Zip, then the
// dictionary's size changed and the checksums made right again). Under the cap the reservation
// fails and the import with it; with a cap above it the same archive imports.
TEST(ReplayImportBoundsTest, TheMemoryCapRefusesWhatAnArchiveEngineWouldReserve) {
    ImportWorkspace w;
    const std::string source = w.At("src");
    ::mkdir(source.c_str(), 0700);
    std::vector<std::string> args = {"7zz",      "a",        "-t7z",     "-bd",
                                     "-mhc=off", "-m0=lzma", "../rec.7z"};
    for (const replaytest::Entry& e : FixtureEntries()) {
        testsupport::WriteFile(source + "/" + e.name, e.bytes);
        args.push_back(e.name);
    }
    std::string output;
    ASSERT_EQ(testsupport::RunProgram(args, &output, source), 0) << output;
    std::string bytes = testsupport::ReadFile(w.At("rec.7z"));
    std::uint64_t headerAt = 0, headerSize = 0;
    for (int i = 7; i >= 0; --i) {
        headerAt = headerAt << 8 | static_cast<unsigned char>(bytes[12 + i]);
        headerSize = headerSize << 8 | static_cast<unsigned char>(bytes[20 + i]);
    }
    // The LZMA coder: flags (an id of 3 bytes, with properties), its id, 5 bytes of properties.
    const std::size_t coder = bytes.find(std::string("\x23\x03\x01\x01\x05", 5), 32 + headerAt);
    ASSERT_NE(coder, std::string::npos);
    const std::uint32_t dictionary = 0xF0000000u;
    for (int i = 0; i < 4; ++i)
        bytes[coder + 6 + i] = static_cast<char>(dictionary >> (8 * i));
    const auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    const auto crc = [&bytes](std::size_t at, std::size_t size) {
        return static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at), static_cast<uInt>(size)));
    };
    put32(28, crc(32 + headerAt, headerSize));
    put32(8, crc(12, 20));
    testsupport::WriteFile(w.At("rec.7z"), bytes);

    const ImportRun capped =
        w.Run({"--importORXReplay", w.At("rec.7z")}, {kSmallQuarantine, kRefusalsReturn});
    EXPECT_EQ(capped.exitCode, 1) << capped.err;
    EXPECT_NE(capped.err.find("the archive cannot be extracted: "), std::string::npos)
        << capped.err;
    EXPECT_TRUE(w.DatabaseFolders().empty());
    const ImportRun uncapped = w.Run(
        {"--importORXReplay", w.At("rec.7z")},
        {kSmallQuarantine, {"NEXAL_REPLAY_MAX_MEMORY", std::to_string(std::uint64_t{64} << 30)}});
    EXPECT_EQ(uncapped.exitCode, 0) << uncapped.err;
}

} // namespace
