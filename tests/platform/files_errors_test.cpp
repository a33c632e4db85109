// Windows error codes from errno: by the errno's name, and by what the failed call was doing.
#include "platform/files_internal.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

namespace {

using winfs::detail::ErrorContext;
using winfs::detail::Win32FromErrno;

// The same errno can give different codes: ENOENT gives 2 when the path's folder exists and 3 when
// that folder is missing too, ENOTDIR gives 267 only for a DirectoryTarget, and the Transfer and
// CreateNew contexts turn EBADF from 6 into 5 and EEXIST from 183 into 80.
TEST(FilesErrorsTest, ErrnoByNameAndContext) {
    testsupport::TempDir dir;
    // A missing name in a folder that exists, and one whose folder, gone, is missing as well; the
    // relative name gets 2, like the first.
    const std::string inExisting = dir.File("missing");
    const std::string inMissing = dir.File("gone/missing");
    const struct {
        int error;
        std::string path;
        ErrorContext context;
        std::uint32_t code;
    } cases[] = {
        {ENOENT, inExisting, ErrorContext::Generic, 2},
        {ENOENT, inMissing, ErrorContext::Generic, 3},
        {ENOENT, "relative-name", ErrorContext::Generic, 2},
        {ENOTDIR, inExisting, ErrorContext::Generic, 3},
        {ENOTDIR, inExisting, ErrorContext::DirectoryTarget, 267},
        {EBADF, "", ErrorContext::Generic, 6},
        {EBADF, "", ErrorContext::Transfer, 5},
        {EEXIST, inExisting, ErrorContext::Generic, 183},
        {EEXIST, inExisting, ErrorContext::CreateNew, 80},
        {EACCES, "", ErrorContext::Generic, 5},
        {EPERM, "", ErrorContext::Generic, 5},
        {EISDIR, "", ErrorContext::Generic, 5},
        {ENOTEMPTY, "", ErrorContext::Generic, 145},
        {ENOSPC, "", ErrorContext::Generic, 112},
        {ENAMETOOLONG, "", ErrorContext::Generic, 206},
        {EBUSY, "", ErrorContext::Generic, 32},
        {EINVAL, "", ErrorContext::Generic, 87},
        {EROFS, "", ErrorContext::Generic, 19},
        {EIO, "", ErrorContext::Generic, 1117},
        {EXDEV, "", ErrorContext::Generic, 17},
        {EMFILE, "", ErrorContext::Generic, 4},
        {ENOMEM, "", ErrorContext::Generic, 8},
        {ENOTTY, "", ErrorContext::Generic, 1},
        {ENXIO, "", ErrorContext::Generic, 1167},
        {EPROTO, "", ErrorContext::Generic, winfs::kUnmappedErrnoBase + EPROTO},
    };
    // An errno with no entry of its own comes back as kUnmappedErrnoBase plus the errno, as the
    // EPROTO case shows.
    for (const auto& c : cases)
        EXPECT_EQ(Win32FromErrno(c.error, c.path, c.context), c.code) << c.error << " " << c.path;
}

TEST(FilesErrorsTest, TheLastErrorIsPerThreadAndKeptBySuccess) {
    // Cleared first, so the 3 checked below can only come from the failed FindFirstFile.
    winfs::SetLastError(0);
    EXPECT_EQ(winfs::FindFirstFile("/nexal-no-such/*", nullptr), nullptr);
    EXPECT_EQ(winfs::LastError(), 3u);
    EXPECT_NE(winfs::GetFileAttributes("/"), winfs::kInvalidFileAttributes);
    EXPECT_EQ(winfs::LastError(), 3u) << "a success leaves the last error alone";
    std::uint32_t other = 99;
    // A new thread starts with its own last error of 0, not this thread's 3.
    std::thread([&other] { other = winfs::LastError(); }).join();
    EXPECT_EQ(other, 0u);
}

} // namespace
