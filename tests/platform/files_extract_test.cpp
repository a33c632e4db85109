// Entries written below one folder: names that would leave it, links in the way or at the name,
// and what each mode does with a file already there.
#include "platform/files_extract.h"
#include "support/temp_dir.h"

#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Both separators split a name, and .. is refused only as a whole part, so a..b and ..a/b.. pass.
// A leading separator, or a letter followed by a colon, is refused even with no separator after it
// (C:x); 9:x passes because 9 is no letter.
TEST(ExtractNamesTest, OnlyNamesThatStayBelowTheFolderAreSafe) {
    const struct {
        const char* name;
        bool safe;
    } cases[] = {
        {"a.txt", true},      {"dir/a.txt", true},   {"dir\\sub\\a.txt", true},
        {"a..b", true},       {"..a/b..", true},     {"9:x", true},
        {"", false},          {"..", false},         {"../x", false},
        {"..\\x", false},     {"a/../../x", false},  {"a\\..", false},
        {"/etc/x", false},    {"\\x", false},        {"C:x", false},
        {"c:\\x", false},     {"z:/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(winfs::IsSafeEntryName(c.name), c.safe) << c.name;
}

// Each test gets a fresh TempDir holding out, the folder that entries are written below, and
// outside beside it, whose file must never change.
class ExtractFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(At("out").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(At("outside").c_str(), 0755), 0);
        WriteFile(At("outside/file"), "outside");
        // false: out already exists, so Open is not asked to make it.
        ASSERT_TRUE(folder_.Open(At("out").c_str(), false));
    }

    std::string At(const std::string& name) const { return dir_.File(name); }

    // Writes text through a new handle; the Windows error of a refusal, 0 when written.
    std::uint32_t Create(const char* name, winfs::Existing existing, const char* text = "new") {
        const winfs::Handle handle = folder_.CreateFile(name, existing);
        if (handle == winfs::kInvalidHandle) return winfs::LastError();
        std::uint32_t done = 0;
        // Writes exactly three bytes, so text must be at least that long; the default is.
        EXPECT_TRUE(winfs::WriteFile(handle, text, 3, &done));
        EXPECT_TRUE(winfs::CloseHandle(handle));
        // A failed write or close shows up as a test failure, not in the returned code.
        return 0;
    }

    TempDir dir_;
    // Declared after dir_, so it is destroyed first and closes before the temporary folder goes.
    winfs::ExtractFolder folder_;
};

TEST_F(ExtractFolderTest, MakesTheFoldersOnTheWay) {
    // Backslash and slash both count, so sub and deeper are both made.
    EXPECT_EQ(Create("sub\\deeper/f.txt", winfs::Existing::Replace), 0u);
    EXPECT_EQ(ReadFile(At("out/sub/deeper/f.txt")), "new");
    EXPECT_TRUE(folder_.MakeFolders("x/y"));
    struct stat st;
    EXPECT_EQ(::stat(At("out/x/y").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(ExtractFolderTest, NeverFollowsALinkOnTheWay) {
    ASSERT_EQ(::symlink(At("outside").c_str(), At("out/link").c_str()), 0);
    for (const auto existing : {winfs::Existing::Replace, winfs::Existing::DeleteFirst}) {
        // Refused the same way whether the name beyond the link exists outside (file) or not
        // (fresh).
        EXPECT_EQ(Create("link/file", existing), winfs::kErrorCantResolveFilename);
        EXPECT_EQ(Create("link/fresh", existing), winfs::kErrorCantResolveFilename);
    }
    EXPECT_FALSE(folder_.MakeFolders("link/made"));
    EXPECT_EQ(ReadFile(At("outside/file")), "outside");
    EXPECT_NE(::access(At("outside/fresh").c_str(), F_OK), 0);
    EXPECT_NE(::access(At("outside/made").c_str(), F_OK), 0);
}

TEST_F(ExtractFolderTest, ALinkAtTheNameIsRefusedOrReplacedButNeverWrittenThrough) {
    ASSERT_EQ(::symlink(At("outside/file").c_str(), At("out/ln").c_str()), 0);
    EXPECT_EQ(Create("ln", winfs::Existing::Replace), winfs::kErrorCantResolveFilename);
    // DeleteFirst removes the link itself, so the lstat below finds a regular file at ln.
    EXPECT_EQ(Create("ln", winfs::Existing::DeleteFirst), 0u);
    struct stat st;
    ASSERT_EQ(::lstat(At("out/ln").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(At("out/ln")), "new");
    EXPECT_EQ(ReadFile(At("outside/file")), "outside");
}

TEST_F(ExtractFolderTest, WhatEachModeDoesWithAFileThatIsThere) {
    WriteFile(At("out/ro"), "old");
    ASSERT_EQ(::chmod(At("out/ro").c_str(), 0444), 0);
    EXPECT_EQ(Create("ro", winfs::Existing::Replace), winfs::kErrorAccessDenied)
        << "a read-only file is not opened for writing, also for root";
    EXPECT_EQ(ReadFile(At("out/ro")), "old");
    EXPECT_EQ(Create("ro", winfs::Existing::DeleteFirst), 0u);
    EXPECT_EQ(ReadFile(At("out/ro")), "new");

    WriteFile(At("out/rw"), "old and long");
    // Without emptying, writing new over old and long would leave new and long.
    EXPECT_EQ(Create("rw", winfs::Existing::Replace), 0u);
    EXPECT_EQ(ReadFile(At("out/rw")), "new") << "emptied first";

    ASSERT_EQ(::mkdir(At("out/dir").c_str(), 0755), 0);
    // Held open with a share mode of 0, so any further open of rw must be refused as a sharing
    // violation.
    const winfs::Handle open = winfs::CreateFile(At("out/rw").c_str(), winfs::kGenericRead, 0,
                                                 winfs::kOpenExisting);
    ASSERT_NE(open, winfs::kInvalidHandle);
    for (const auto existing : {winfs::Existing::Replace, winfs::Existing::DeleteFirst}) {
        EXPECT_EQ(Create("dir", existing), winfs::kErrorAccessDenied);
        EXPECT_EQ(Create("rw", existing), winfs::kErrorSharingViolation);
        // A name that would leave out is refused; the escape file it would make, beside out, is
        // looked for below.
        EXPECT_EQ(Create("../escape", existing), winfs::kErrorInvalidName);
        EXPECT_EQ(Create("", existing), winfs::kErrorInvalidName);
    }
    winfs::CloseHandle(open);
    EXPECT_NE(::access(At("escape").c_str(), F_OK), 0);
}

TEST_F(ExtractFolderTest, TimesAndReadOnlyGoToTheHandlesFile) {
    const winfs::Handle handle = folder_.CreateFile("t", winfs::Existing::Replace);
    ASSERT_NE(handle, winfs::kInvalidHandle);
    // 2001-09-09 01:46:40.5 UTC
    const platform::FileTime written = platform::FileTimeFromUnix(1000000000);
    // Joins the two 32-bit halves into one count of 100-nanosecond ticks and adds 5000000 of them,
    // half a second.
    const std::uint64_t ticks =
        ((static_cast<std::uint64_t>(written.highDateTime) << 32) | written.lowDateTime) + 5000000;
    const platform::FileTime halfPast{static_cast<std::uint32_t>(ticks),
                                      static_cast<std::uint32_t>(ticks >> 32)};
    EXPECT_TRUE(winfs::SetFileTime(handle, nullptr, nullptr, &halfPast));
    EXPECT_TRUE(winfs::SetHandleReadOnly(handle));
    EXPECT_TRUE(winfs::CloseHandle(handle));
    struct stat st;
    ASSERT_EQ(::stat(At("out/t").c_str(), &st), 0);
    // The half second survives: 1000000000 seconds and 500000000 nanoseconds.
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    // Read-only clears every write bit, for owner, group and others alike.
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

// Another user's file with a second name in the folder is that user's: a replacing entry is
// refused instead of emptying it, and one that deletes first only takes the name away.
TEST_F(ExtractFolderTest, AnotherUsersFileLinkedInIsNeverEmptied) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    constexpr uid_t kStranger = 54321;
    WriteFile(At("outside/theirs"), "theirs");
    ASSERT_EQ(::chown(At("outside/theirs").c_str(), kStranger, kStranger), 0);
    // A hard link: out/theirs and outside/theirs are one file, owned by kStranger.
    ASSERT_EQ(::link(At("outside/theirs").c_str(), At("out/theirs").c_str()), 0);
    EXPECT_EQ(Create("theirs", winfs::Existing::Replace), winfs::kErrorAccessDenied);
    EXPECT_EQ(ReadFile(At("outside/theirs")), "theirs");
    // DeleteFirst takes only the name away and writes a new file under it, so the stranger's file
    // keeps its bytes.
    EXPECT_EQ(Create("theirs", winfs::Existing::DeleteFirst), 0u);
    EXPECT_EQ(ReadFile(At("out/theirs")), "new");
    EXPECT_EQ(ReadFile(At("outside/theirs")), "theirs");
}

TEST_F(ExtractFolderTest, OpenMakesAMissingFolderOnlyWhenAsked) {
    winfs::ExtractFolder other;
    // Both new and new/deeper are missing; with false Open fails, with true it makes both levels.
    EXPECT_FALSE(other.Open(At("new/deeper").c_str(), false));
    EXPECT_TRUE(other.Open(At("new/deeper").c_str(), true));
    EXPECT_TRUE(other.IsOpen());
    struct stat st;
    EXPECT_EQ(::stat(At("new/deeper").c_str(), &st), 0);
}

} // namespace
