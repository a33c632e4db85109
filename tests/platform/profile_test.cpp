/*
 * Exercises the profile reading and writing functions on files in a fresh temporary folder per
 * test. Get and GetList fill their buffers with '#' before each call, so the returned bytes show
 * exactly what the call wrote and how far. The read tests check value parsing, cutting to the
 * buffer and double-nul name lists. The write tests compare whole files byte for byte: edits touch
 * only their own lines, malformed or unplaceable writes are refused, a replaced file keeps its
 * mode and link, and concurrent writers keep every key.
 */
#include "platform/profile.h"
#include "support/temp_dir.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Returns only the first n bytes, the count the call reports, so a cut value shows as its kept
// prefix without the terminator.
std::string Get(const char* section, const char* key, const char* def, const std::string& file,
                std::uint32_t size = 256, std::uint32_t* count = nullptr) {
    // One byte beyond size keeps the call's limit separate from the vector's end.
    std::vector<char> buffer(size + 1, '#');
    const std::uint32_t n =
        platform::GetPrivateProfileString(section, key, def, buffer.data(), size, file.c_str());
    if (count != nullptr) *count = n;
    return std::string(buffer.data(), n);
}

// The raw bytes a list call leaves, up to size.
std::string GetList(const char* section, const std::string& file, std::uint32_t size,
                    std::uint32_t* count) {
    // Exactly size bytes, all returned, nuls and untouched '#' included: with size 13 the 12 bytes
    // "Main\0Other\0\0" are written and the thirteenth stays '#'.
    std::vector<char> buffer(size, '#');
    *count = platform::GetPrivateProfileString(section, nullptr, nullptr, buffer.data(), size,
                                               file.c_str());
    return std::string(buffer.data(), size);
}

// Mixes CRLF and LF endings, blanks around names and values, quoted values and a section name
// padded inside its brackets, which reads as "Other".
const char kSample[] = "; settings\r\n"
                       "[Main]\r\n"
                       "  Name  =  Alpha Beta  \r\n"
                       "Quoted=\"  spaced  \"\r\n"
                       "Single='x'\n"
                       "Half=\"open\n"
                       "Count = 42\r\n"
                       "Bad = x7\r\n"
                       "; note=not a key\r\n"
                       "\r\n"
                       "[ Other ]\n"
                       "name=second\n";

TEST(ProfileTest, ReadsWithTheWindowsSemantics) {
    TempDir dir;
    const std::string file = dir.File("a.ini");
    WriteFile(file, kSample);
    const struct {
        const char* section;
        const char* key;
        const char* def;
        std::string expected;
    } cases[] = {
        {"main", "NAME", "d", "Alpha Beta"},   // names fold case, blanks trimmed
        {"Main", "Quoted", "d", "  spaced  "}, // quotes stripped, inner blanks kept
        {"Main", "Single", "d", "x"},
        {"Main", "Half", "d", "\"open"}, // unmatched quote stays
        {"OTHER", "Name", "d", "second"},
        {"Main", "; note", "d", "d"},          // comments are not keys
        {"Main", "missing", "dflt  ", "dflt"}, // default loses trailing blanks
        {"Main", "missing", nullptr, ""},
        {"Nope", "Name", "d", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(c.expected, Get(c.section, c.key, c.def, file));
    }
    // "42" reads as 42; "x7" reads as 0 rather than the default, and only a missing key gives 7.
    EXPECT_EQ(42u, platform::GetPrivateProfileInt("main", "count", 7, file.c_str()));
    EXPECT_EQ(0u, platform::GetPrivateProfileInt("main", "bad", 7, file.c_str()));
    EXPECT_EQ(7u, platform::GetPrivateProfileInt("main", "none", 7, file.c_str()));
}

TEST(ProfileTest, ValueIsCutToTheBuffer) {
    TempDir dir;
    const std::string file = dir.File("a.ini");
    WriteFile(file, "[s]\nk=" + std::string(300, 'v') + "\n");
    std::uint32_t n = 0;
    // With 255 bytes one goes to the terminator, leaving 254 characters; with 1 byte nothing but
    // the terminator fits.
    EXPECT_EQ(std::string(254, 'v'), Get("s", "k", "", file, 255, &n));
    EXPECT_EQ(254u, n);
    EXPECT_EQ("", Get("s", "k", "", file, 1, &n));
    EXPECT_EQ(0u, n);
}

TEST(ProfileTest, NameListsEndInTwoNulsEvenWhenCut) {
    TempDir dir;
    const std::string file = dir.File("a.ini");
    WriteFile(file, kSample);
    std::uint32_t n = 0;
    // The count leaves out the final nul: 11 here, and 7 for the cut list "Main\0Ot", whose two
    // closing nuls still fit in 9 bytes.
    EXPECT_EQ(std::string("Main\0Other\0\0#", 13), GetList(nullptr, file, 13, &n));
    EXPECT_EQ(11u, n);
    EXPECT_EQ(std::string("Main\0Ot\0\0", 9), GetList(nullptr, file, 9, &n));
    EXPECT_EQ(7u, n);
    // The comment line "; note=not a key" is not listed; 35 bytes hold the list and both nuls,
    // counted as 34.
    EXPECT_EQ(std::string("Name\0Quoted\0Single\0Half\0Count\0Bad\0\0", 35),
              GetList("MAIN", file, 35, &n)); // fits exactly
    EXPECT_EQ(34u, n);
    // A missing file gives an empty list: just the two nuls and a count of 0.
    EXPECT_EQ(std::string("\0\0", 2), GetList(nullptr, dir.File("missing.ini"), 2, &n));
    EXPECT_EQ(0u, n);
}

struct WriteCase {
    const char* name;
    std::string before; // "" with missing = true: no file
    bool missing;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

TEST(ProfileTest, WritesChangeOnlyTheirLines) {
    // Mixes LF and CRLF, a leading and trailing comment and a blank line after [A], so each case
    // shows which bytes a write leaves alone. A new or replaced line is written without blanks and
    // ends in CRLF; deleting a section takes its blank line too; deleting a missing key leaves the
    // file identical.
    const std::string base = "; head\n[A]\r\nx = 1\r\n\r\n[B]\ny=2\n; tail";
    const WriteCase cases[] = {
        {"create file", "", true, "_DBG_TEMP", "Port", "8588", "[_DBG_TEMP]\r\nPort=8588\r\n"},
        {"replace in place", base, false, "a", "X", "9",
         "; head\n[A]\r\nx=9\r\n\r\n[B]\ny=2\n; tail"},
        {"new key after last entry", base, false, "A", "z", "3",
         "; head\n[A]\r\nx = 1\r\nz=3\r\n\r\n[B]\ny=2\n; tail"},
        {"new key in a section at the end", "[B]\ny=2", false, "B", "z", "", "[B]\ny=2\r\nz=\r\n"},
        {"new section", base, false, "C", "k", "v",
         "; head\n[A]\r\nx = 1\r\n\r\n[B]\ny=2\n; tail\r\n[C]\r\nk=v\r\n"},
        {"delete key", base, false, "b", "Y", nullptr, "; head\n[A]\r\nx = 1\r\n\r\n[B]\n; tail"},
        {"delete section", base, false, "A", nullptr, nullptr, "; head\n[B]\ny=2\n; tail"},
        {"delete missing key", base, false, "A", "q", nullptr, base},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.File("w.ini");
        if (!c.missing) WriteFile(file, c.before);
        EXPECT_TRUE(platform::WritePrivateProfileString(c.section, c.key, c.value, file.c_str()));
        EXPECT_EQ(c.after, ReadFile(file));
    }
}

TEST(ProfileTest, RefusedWrites) {
    TempDir dir;
    const std::string file = dir.File("w.ini");
    WriteFile(file, "[A]\r\nx=1\r\n");
    // Null section, a line break in a value or section name, an empty or null path, the fileless
    // profile and a missing folder are all refused, and the file is left as it was.
    EXPECT_FALSE(platform::WritePrivateProfileString(nullptr, "k", "v", file.c_str()));
    EXPECT_FALSE(platform::WritePrivateProfileString("A", "k", "v\r\n[Evil]", file.c_str()));
    EXPECT_FALSE(platform::WritePrivateProfileString("A\n", "k", "v", file.c_str()));
    EXPECT_EQ("[A]\r\nx=1\r\n", ReadFile(file));
    EXPECT_FALSE(platform::WritePrivateProfileString("A", "k", "v", ""));
    EXPECT_FALSE(platform::WritePrivateProfileString("A", "k", "v", nullptr));
    EXPECT_FALSE(platform::WriteProfileString("A", "k", "v"));
    EXPECT_FALSE(
        platform::WritePrivateProfileString("A", "k", "v", dir.File("no/such/dir.ini").c_str()));
    // The profile without a file reads as missing.
    char buffer[8];
    // The default "def" fits the 8-byte buffer and its length, 3, is returned.
    EXPECT_EQ(3u, platform::GetProfileString("A", "x", "def", buffer, sizeof buffer));
    EXPECT_STREQ("def", buffer);
    EXPECT_EQ(5u, platform::GetProfileInt("A", "x", 5));
}

TEST(ProfileTest, ReplacementKeepsModeAndLeavesNoTemporaryFiles) {
    TempDir dir;
    const std::string file = dir.File("m.ini");
    WriteFile(file, "[A]\nx=1\n");
    ASSERT_EQ(0, ::chmod(file.c_str(), 0640));
    const std::string link = dir.File("link.ini");
    ASSERT_EQ(0, ::symlink(file.c_str(), link.c_str()));
    // Written through the link, the change lands in the target, whose LF line is replaced by a
    // CRLF one.
    EXPECT_TRUE(platform::WritePrivateProfileString("A", "x", "2", link.c_str()));
    EXPECT_EQ("[A]\nx=2\r\n", ReadFile(file));
    struct stat st {};
    ASSERT_EQ(0, ::lstat(file.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    ASSERT_EQ(0, ::lstat(link.c_str(), &st));
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // ls -A lists hidden names too, so exactly two entries means m.ini and link.ini remain and
    // nothing else.
    EXPECT_EQ(0, ::system(("test $(ls -A '" + dir.Path() + "' | wc -l) -eq 2").c_str()));
}

// Four threads write 25 distinct keys each into one file; all 100 must read back afterwards, so no
// write may drop a key another thread wrote in between.
TEST(ProfileTest, ConcurrentWritersLoseNoKey) {
    TempDir dir;
    const std::string file = dir.File("c.ini");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                // The results are not checked here; the read-back below is the check.
                platform::WritePrivateProfileString("S", key.c_str(), "v", file.c_str());
            }
        });
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i) {
            const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
            EXPECT_EQ("v", Get("S", key.c_str(), "", file)) << key;
        }
}

} // namespace
