// Folders, trees, deletes, renames, copies, the read-only attribute, times and free space.
#include "diskman_fixture.h"
#include "lib_base/diskman_local.h"
#include "support/scoped_env.h"

#include <cmath>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

using dmtest::DiskManTest;

// MakeDir returns 0 on success and a separate nonzero result for each failure: 5 when the folder
// already exists, 3 when the parent is missing. LastError holds its own code for each case and is
// read straight after each call; the first check shows that a success sets it back to 0.
TEST_F(DiskManTest, MakeDirAndRemoveDir) {
    EXPECT_EQ(dm_.MakeDir("  made  ", false), 0);
    EXPECT_TRUE(Exists("made")) << "blanks around the path are dropped";
    EXPECT_EQ(dm_.LastError(), 0);
    EXPECT_EQ(dm_.MakeDir("made", false), 5);
    EXPECT_EQ(dm_.LastError(), 25);
    EXPECT_EQ(dm_.MakeDir("no/parent", false), 3);
    EXPECT_EQ(dm_.LastError(), 430);
    // A path in drive-letter form whose drive gives no folder fails with the same result 3 as a
    // missing parent.
    EXPECT_EQ(dm_.MakeDir("Q:\\x", false), 3) << "a drive without a folder";

    // The folder gets a file so that RemoveDir meets a folder that is not empty, and "file" is a
    // plain file, so each row of the table below meets a different failure.
    Write("made/f", "x");
    Write("file", "x");
    const struct {
        const char* path;
        int result;
        int error;
    } removals[] = {
        {"made", -1, 118},
        {"missing", -1, 161},
        {"no/such", -1, 430},
        {"file", -1, 121},
    };
    // Every failed RemoveDir returns -1, so only LastError tells the rows apart; both are checked
    // with the path as the message.
    for (const auto& c : removals) {
        EXPECT_EQ(dm_.RemoveDir(c.path), c.result) << c.path;
        EXPECT_EQ(dm_.LastError(), c.error) << c.path;
    }
    // The folder is emptied with the host call, not the manager, so the last RemoveDir is the only
    // manager call under test.
    ASSERT_EQ(::unlink(At("made/f").c_str()), 0);
    EXPECT_EQ(dm_.RemoveDir("made"), 0);
    EXPECT_FALSE(Exists("made"));
}

// Letter case is ignored, so "DIR" finds the folder "dir". A plain file gives false with LastError
// 0, so false alone is not an error; only a missing entry (161) or a missing parent (430) sets a
// code.
TEST_F(DiskManTest, DirExistsTellsFoldersFromFiles) {
    ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
    Write("file", "x");
    const struct {
        const char* path;
        bool exists;
        int error;
    } cases[] = {
        {"dir", true, 0},        {"DIR", true, 0},        {"file", false, 0},
        {"missing", false, 161}, {"no/such", false, 430},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dm_.DirExists(c.path), c.exists) << c.path;
        EXPECT_EQ(dm_.LastError(), c.error) << c.path;
    }
}

// The tree mixes nested folders, dot-named entries, a read-only file and a link to a folder
// outside it, so one call must remove every kind of entry.
TEST_F(DiskManTest, RemoveTreeRemovesEverythingBelowAndNothingElse) {
    for (const char* folder : {"t", "t/a", "t/a/b", "t/.git", "outside"})
        ASSERT_EQ(::mkdir(At(folder).c_str(), 0755), 0);
    for (const char* file : {"t/1", "t/a/2", "t/a/b/3", "t/.x", "t/.git/HEAD", "outside/keep"})
        Write(file, "x");
    // The read-only mode must not block the removal of t/a/2.
    ASSERT_EQ(::chmod(At("t/a/2").c_str(), 0444), 0);
    // The link points at "outside"; if RemoveTree followed it, outside/keep would be gone
    // afterwards.
    ASSERT_EQ(::symlink(At("outside").c_str(), At("t/a/link").c_str()), 0);
    EXPECT_TRUE(dm_.RemoveTree(At("t").c_str(), 0, false));
    EXPECT_FALSE(Exists("t"));
    EXPECT_TRUE(Exists("outside/keep")) << "a link is removed, never followed";

    // A link given as the top of the tree is itself removed as a link, and its target folder
    // survives.
    ASSERT_EQ(::symlink(At("outside").c_str(), At("toplink").c_str()), 0);
    EXPECT_TRUE(dm_.RemoveTree(At("toplink").c_str(), 0, false));
    EXPECT_FALSE(Exists("toplink"));
    EXPECT_TRUE(Exists("outside/keep"));

    // Both a missing path and a plain file make RemoveTree return false.
    EXPECT_FALSE(dm_.RemoveTree(At("missing").c_str(), 0, false));
    EXPECT_FALSE(dm_.RemoveTree(At("outside/keep").c_str(), 0, false)) << "no folder";
}

// An open handle on t/b makes its removal fail with 516. The entries go one at a time and the walk
// stops at the failing one without putting back t/a, which was removed before it.
TEST_F(DiskManTest, RemoveTreeStopsAtAnEntryItCannotRemove) {
    ASSERT_EQ(::mkdir(At("t").c_str(), 0755), 0);
    Write("t/a", "x");
    Write("t/b", "x");
    const int h = dm_.FileOpen(At("t/b").c_str(), 0, 0, nullptr, false, false);
    EXPECT_FALSE(dm_.RemoveTree(At("t").c_str(), 0, false));
    EXPECT_EQ(dm_.LastError(), 516);
    EXPECT_FALSE(Exists("t/a")) << "what went before the failing entry stays removed";
    EXPECT_TRUE(Exists("t/b"));
    // Closing the handle lifts the block, so a second call clears what is left.
    dm_.FileClose(h);
    EXPECT_TRUE(dm_.RemoveTree(At("t").c_str(), 0, false));
}

// FileDelete and FileRename report failure as -1 and leave the cause in LastError. Deleting a
// folder gives 13, not the missing-entry code 161.
TEST_F(DiskManTest, DeleteAndRename) {
    Write("a", "1");
    Write("b", "2");
    ASSERT_EQ(::mkdir(At("dir").c_str(), 0755), 0);
    EXPECT_EQ(dm_.FileDelete("missing", false), -1);
    EXPECT_EQ(dm_.LastError(), 161);
    EXPECT_EQ(dm_.FileDelete("dir", false), -1);
    EXPECT_EQ(dm_.LastError(), 13);

    // Renaming onto an existing name fails with 25 instead of replacing the target.
    EXPECT_EQ(dm_.FileRename("a", "b", false, false), -1);
    EXPECT_EQ(dm_.LastError(), 25);
    EXPECT_EQ(Read("b"), "2") << "never replaced";
    EXPECT_EQ(dm_.FileRename("missing", "c", false, false), -1);
    EXPECT_EQ(dm_.LastError(), 161);
    EXPECT_EQ(dm_.FileRename("a", "no/such/c", false, false), -1);
    EXPECT_EQ(dm_.LastError(), 430);

    // Backslashes in the target are read as separators, so "a" ends up at dir/c.
    EXPECT_EQ(dm_.FileRename("a", "dir\\c", false, false), 0);
    EXPECT_EQ(Read("dir/c"), "1");
    // The source is found although its case differs from the disk. The target differs from the
    // stored name only in case, and the rename still happens, leaving only dir/C.
    EXPECT_EQ(dm_.FileRename("DIR/C", "dir/C", false, false), 0) << "a change of case only";
    EXPECT_TRUE(Exists("dir/C"));
    EXPECT_FALSE(Exists("dir/c"));
    // Renaming a file to its own name counts as an existing target and gives 25.
    EXPECT_EQ(dm_.FileRename("dir/C", "dir/C", false, false), -1);
    EXPECT_EQ(dm_.LastError(), 25);

    // A delete also accepts backslashes and other case, and a success sets LastError back to 0.
    EXPECT_EQ(dm_.FileDelete("DIR\\C", false), 0);
    EXPECT_FALSE(Exists("dir/C"));
    EXPECT_EQ(dm_.LastError(), 0);
}

// Tests run as root, which the kernel lets write anywhere: the read-only attribute is the
// layer's own, so it must stop writers here too.
TEST_F(DiskManTest, TheReadOnlyAttributeStopsWriters) {
    // FileSetAttr with 0 or 1 leaves the file read-only and with 2 makes it writable, as the opens
    // after each call show.
    Write("f", "data");
    EXPECT_TRUE(dm_.FileSetAttr("f", 0, 0, false));
    // Each of the three writing modes is refused with 13.
    for (int mode : {0x02, 0x01, 0x08}) {
        EXPECT_EQ(dm_.FileOpen("f", mode, 0, nullptr, false, false), -1) << mode;
        EXPECT_EQ(dm_.LastError(), 13);
    }
    EXPECT_EQ(Read("f"), "data") << "create did not empty it";
    // Mode 0 opens for reading, which the read-only attribute allows.
    const int reader = dm_.FileOpen("f", 0, 0, nullptr, false, false);
    EXPECT_GT(reader, 0);
    dm_.FileClose(reader);
    Write("g", "other");
    EXPECT_FALSE(dm_.FileCopy("g", "f", false, false)) << "nor can a copy replace it";
    EXPECT_EQ(dm_.LastError(), 13);

    EXPECT_TRUE(dm_.FileSetAttr("f", 2, 0, false));
    const int writer = dm_.FileOpen("f", 0x02, 0, nullptr, false, false);
    EXPECT_GT(writer, 0);
    dm_.FileClose(writer);
    EXPECT_TRUE(dm_.FileSetAttr("f", 1, 0, false));
    EXPECT_EQ(dm_.FileOpen("f", 0x02, 0, nullptr, false, false), -1);
    // FileSetAttr returns false for a path that does not exist.
    EXPECT_FALSE(dm_.FileSetAttr("missing", 2, 0, false));
}

// The source is read-only on disk and the target is longer than the source. So the test shows both
// that the copy drops the read-only mode and that the old target's tail is cut rather than left
// behind.
TEST_F(DiskManTest, FileCopyGivesAWritableCopyAndReplacesTheTarget) {
    Write("src", "source bytes");
    ASSERT_EQ(::chmod(At("src").c_str(), 0444), 0);
    Write("dst", "older, longer content");
    EXPECT_TRUE(dm_.FileCopy("src", "dst", false, false));
    EXPECT_EQ(Read("dst"), "source bytes");
    const int h = dm_.FileOpen("dst", 0x02, 0, nullptr, false, false);
    EXPECT_GT(h, 0) << "the copy of a read-only file is writable";
    dm_.FileClose(h);
    EXPECT_TRUE(dm_.FileCopy("src", "new", false, false));
    EXPECT_EQ(Read("new"), "source bytes");

    // A copy onto itself is refused with 516 and leaves the content as it was.
    EXPECT_FALSE(dm_.FileCopy("dst", "dst", false, false));
    EXPECT_EQ(dm_.LastError(), 516);
    EXPECT_EQ(Read("dst"), "source bytes") << "a copy onto itself would have emptied it";
    EXPECT_FALSE(dm_.FileCopy("missing", "x", false, false));
    EXPECT_EQ(dm_.LastError(), 161);
    EXPECT_FALSE(Exists("x"));
    // A handle open on the target blocks replacing it, with the same 516 as the copy onto itself.
    const int open = dm_.FileOpen("new", 0, 0, nullptr, false, false);
    EXPECT_FALSE(dm_.FileCopy("src", "new", false, false));
    EXPECT_EQ(dm_.LastError(), 516);
    dm_.FileClose(open);
}

// FileSetTime puts the one value into both the modification time and the access time.
TEST_F(DiskManTest, TimesAndStatus) {
    Write("f", "12345");
    const std::int64_t when = 1234567890;
    EXPECT_TRUE(dm_.FileSetTime("f", &when));
    struct stat st;
    ASSERT_EQ(::stat(At("f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, when);
    EXPECT_EQ(st.st_atime, when);
    // A null path, a missing file (LastError 161) and a null time each give false.
    EXPECT_FALSE(dm_.FileSetTime(nullptr, &when));
    EXPECT_FALSE(dm_.FileSetTime("missing", &when));
    EXPECT_EQ(dm_.LastError(), 161);
    EXPECT_FALSE(dm_.FileSetTime("f", nullptr));

    // The factory returns a heap object that the caller deletes. FileStat fills all three outputs,
    // and size is the 5 bytes written above.
    tDiskManLocalAbs* local = CreateDiskManLocalAbs("", "");
    std::int64_t modified = 0;
    std::int64_t size = 0;
    std::int64_t accessed = 0;
    EXPECT_TRUE(local->FileStat("f", &modified, &size, &accessed));
    EXPECT_EQ(modified, when);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(accessed, when);
    EXPECT_FALSE(local->FileStat("missing", &modified, &size, &accessed));
    EXPECT_FALSE(local->FileStat(nullptr, &modified, &size, &accessed));
    delete local;
}

// Free space moves while other programs write, so the figures are compared loosely.
TEST_F(DiskManTest, FreeSpaceOfAPathADriveAndTheCurrentFolder) {
    // The expected free space is the available blocks times the fragment size. The 256 MiB slack
    // allows for other writers.
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(dir_.Path().c_str(), &vfs), 0);
    const double expected = static_cast<double>(vfs.f_bavail) * vfs.f_frsize;
    const double slack = 256.0 * 1024 * 1024;
    EXPECT_NEAR(dm_.DiskFreeSpace(dir_.Path().c_str()), expected, slack);
    EXPECT_EQ(dm_.LastError(), 0);
    // The fixture made the temporary folder current, so a null path measures the same file system.
    EXPECT_NEAR(dm_.DiskFreeSpace(nullptr), expected, slack) << "the empty current path";
    // Drive 0 means the current folder. Counting A as 1, drive 3 is C and drive 4 is D.
    EXPECT_NEAR(dm_.DriveFreeSpace(0), expected, slack);
    {
        // The drive variable maps C to the temporary folder only inside this block.
        testsupport::ScopedEnv c("NEXAL_DRIVE_C", dir_.Path());
        EXPECT_NEAR(dm_.DriveFreeSpace(3), expected, slack) << "C:\\";
    }
    // With the D variable removed, drive 4 has no folder, so the result is -1 and LastError is
    // 430.
    testsupport::ScopedEnv d("NEXAL_DRIVE_D", std::nullopt);
    EXPECT_EQ(dm_.DriveFreeSpace(4), -1.0);
    EXPECT_EQ(dm_.LastError(), 430);
    // A path under a missing folder gives -1.
    EXPECT_EQ(dm_.DiskFreeSpace(At("missing/x").c_str()), -1.0);
}

} // namespace
