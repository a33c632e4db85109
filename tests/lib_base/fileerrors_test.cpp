// The file-error code table, its texts and the translation of Windows error codes.
#include "lib_base/fileerrors.h"
#include "platform/files_internal.h"
#include "platform/log.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

// The process log in a file of a temporary folder, for the object's life.
class LogFile {
public:
    LogFile() {
        nexlog::Reset();
        if (!nexlog::AddFile(dir_.File("trace.log").c_str(), true, nexlog::Verbosity_9))
            ADD_FAILURE() << "cannot open the log file";
        nexlog::StderrOff();
    }
    ~LogFile() { nexlog::Reset(); }
    std::string Text() const { return testsupport::ReadFile(dir_.File("trace.log")); }
    std::string Folder() const { return dir_.Path(); }

private:
    testsupport::TempDir dir_;
};

std::uint32_t Fnv1a(const std::string& bytes) {
    std::uint32_t h = 2166136261u;
    for (unsigned char b : bytes)
        h = (h ^ b) * 16777619u;
    return h;
}

// The counts, lengths and FNV-1a digests below were taken from the code list itself, apart
// from this program.
TEST(FileErrorTable, CodesAndTextsArePinnedByCountAndDigest) {
    ASSERT_EQ(kFileErrorRowCount, 820);
    std::string joined;
    int unexpected = 0;
    int windows = 0;
    int unix = 0;
    for (int i = 0; i < kFileErrorRowCount; ++i) {
        const tFileErrorRow& row = kFileErrorRows[i];
        EXPECT_EQ(row.code, i - 1) << "rows run from -1 to 818 in order";
        EXPECT_STREQ(FileErrorText(row.code), row.text);
        const std::string text = row.text;
        joined += std::to_string(row.code) + "|" + text + "\n";
        unexpected += text == "Unexpected error code";
        windows += text.rfind("Win : ", 0) == 0;
        unix += text.rfind("Unix : ", 0) == 0;
    }
    EXPECT_EQ(unexpected, 4); // 1, 3, 692 and 707
    EXPECT_EQ(windows, 678);
    EXPECT_EQ(unix, 127);
    EXPECT_EQ(joined.size(), 53217u);
    EXPECT_EQ(Fnv1a(joined), 0xc97e2a8du);
}

TEST(FileErrorTable, HostCodesArePinnedByCountAndDigest) {
    std::set<std::pair<int, int>> pairs; // (host, file-error code), sorted
    std::set<int> hosts;
    int rowsWithHosts = 0;
    for (int i = 0; i < kFileErrorRowCount; ++i) {
        const tFileErrorRow& row = kFileErrorRows[i];
        ASSERT_GE(row.hostCount, 0);
        ASSERT_LE(row.hostCount, 2);
        rowsWithHosts += row.hostCount > 0;
        for (int h = 0; h < row.hostCount; ++h) {
            EXPECT_TRUE(hosts.insert(row.hosts[h]).second) << "host code twice: " << row.hosts[h];
            pairs.emplace(row.hosts[h], row.code);
        }
    }
    EXPECT_EQ(rowsWithHosts, 681);
    EXPECT_EQ(hosts.size(), 683u);
    EXPECT_EQ(*hosts.begin(), -8);
    EXPECT_EQ(*hosts.rbegin(), 6118);
    std::string joined;
    for (const auto& [host, code] : pairs)
        joined += std::to_string(host) + ">" + std::to_string(code) + "\n";
    EXPECT_EQ(joined.size(), 5758u);
    EXPECT_EQ(Fnv1a(joined), 0x3d724125u);
    // Every host code of the table comes back through the translation, with no trace.
    for (const auto& [host, code] : pairs)
        EXPECT_EQ(FileErrorFromHost(static_cast<std::uint32_t>(host), "t", 1), code) << host;
}

TEST(FileErrorTable, TextsOfTheSpaceAndOutsideIt) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "Operation sucess"},
        {-1, "Operation failed or undefined error"},
        {1, "Unexpected error code"},
        {819, "Unexpected error code"},
        {-2, "Unexpected error code"},
        {-2147483647 - 1, "Unexpected error code"},
        {2147483647, "Unexpected error code"},
        {13, "Access is denied."},
        {161, "The system cannot find the file specified."},
        {52, "Win: The specified path name is invalid.\nLinux: Pathname refers to a directory and "
             "the access requested involved writing."},
        {469, "Win : The operation could not be completed.  A retry should be performed."},
        {771, "Unix :  A file that isn't a socket was specified when a socket is required."},
        {721, "Deadlock avoided, allocating a system resource would have resulted in a deadlock "
              "situation."},
        {818, "Win : The device is not connected."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(FileErrorText(c.code), c.text) << c.code;
}

TEST(FileErrorTable, TellingRowsOfTheHostMapping) {
    const struct {
        std::uint32_t host;
        int code;
    } cases[] = {
        {2, 161},           {3, 430},   {5, 13},     {6, 228},          {8, 399},
        {32, 516},          {38, 176},  {39, 175},   {80, 159},         {17, 159},
        {87, 252},          {112, 125}, {123, 248},  {145, 118},        {41, 118},
        {183, 25},          {267, 121}, {0, 0},      {0xFFFFFFFFu, -1}, {0xFFFFFFFEu, 583},
        {0xFFFFFFF8u, 589}, {161, 52},  {1167, 818},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileErrorFromHost(c.host, "t", 1), c.code) << c.host;
}

// The trace of an unknown code goes to the log (standard output is the DAP stream) and names
// the code and the calling operation; known codes, 0 and -1 among them, write nothing.
TEST(FileErrorTable, AnUnknownCodeIsTracedInTheLogOnly) {
    testsupport::StdoutCapture out;
    LogFile file;
    EXPECT_EQ(FileErrorFromHost(0, "lib_base/x", 1), 0);
    EXPECT_EQ(FileErrorFromHost(0xFFFFFFFFu, "lib_base/x", 2), -1);
    EXPECT_EQ(FileErrorFromHost(5, "lib_base/x", 3), 13);
    const std::string quiet = file.Text();
    EXPECT_EQ(FileErrorFromHost(99999, "lib_base/dm_files", 321), -1);
    const std::string log = file.Text();
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(quiet.find("hostToFE"), std::string::npos) << quiet;
    EXPECT_NE(log.find("*** hostToFE() cod [99999] called from [lib_base/dm_files:321] "
                       "unexpected."),
              std::string::npos)
        << log;
}

// Whatever errno a failed call leaves, the code that reaches the server is a Windows one (or
// -1): the layer never hands errno numbers on as codes of the POSIX range.
TEST(FileErrorTable, NoErrnoLandsInThePosixRange) {
    LogFile file; // the unmapped ones are traced
    int mapped = 0;
    for (int error = 1; error < 134; ++error) {
        const std::uint32_t host = winfs::detail::Win32FromErrno(
            error, file.Folder() + "/x", winfs::detail::ErrorContext::Generic);
        const int code = FileErrorFromHost(host, "t", 1);
        const bool posix = code == 2 || (code >= 4 && code <= 8) || (code >= 691 && code <= 814);
        EXPECT_FALSE(posix) << "errno " << error << " gave " << code;
        mapped += code > 0;
    }
    EXPECT_GE(mapped, 20);
}

} // namespace
