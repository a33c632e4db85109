// A block-level copy of a disk (a snapshot, a dd image, a cloned disk) mounted beside the original
// keeps every inode and the file system's id; only its device differs. A working folder on the
// copy has a map whose database folder keeps the original's map's identity but for the device:
// the copy may replay that database, but an import there never removes it, and the original's
// map still replays it. Needs root and loop devices, and says so where it cannot run.
#include "import_workspace.h"
#include "support/run_program.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Named: the test files of this program are built as one unit, and others have helpers of these
// names.
namespace import_disk_copy {

using replaytest::Exists;
using replaytest::Launched;
using replaytest::FixtureEntries;
using replaytest::ImportRun;
using replaytest::ImportWorkspace;

// An ext4 file system in an image file, mounted through a loop device while this lives.
class Mounted {
public:
    Mounted(const std::string& image, const std::string& at) : at_(at) {
        ::mkdir(at.c_str(), 0755);
        std::string output;
        mounted_ = testsupport::RunProgram({"mount", "-o", "loop", image, at}, &output) == 0;
        if (!mounted_) why_ = "mount -o loop " + image + " failed: " + output;
    }
    ~Mounted() { Unmount(); }
    Mounted(const Mounted&) = delete;
    Mounted& operator=(const Mounted&) = delete;

    bool ok() const { return mounted_; }
    const std::string& why() const { return why_; }
    void Unmount() {
        if (mounted_ && testsupport::RunProgram({"umount", at_}) != 0)
            testsupport::RunProgram({"umount", "-l", at_});
        mounted_ = false;
    }

private:
    std::string at_;
    bool mounted_ = false;
    std::string why_;
};

// Empty when an ext4 image can be made and loop-mounted here, else why not.
std::string NoLoopMounts() {
    if (::geteuid() != 0) return "only root can mount a disk image (the block-level copy)";
    if (::access("/dev/loop-control", F_OK) != 0) return "no loop devices here (/dev/loop-control)";
    if (testsupport::RunProgram({"sh", "-c", "command -v mkfs.ext4 && command -v mount"}) != 0)
        return "no mkfs.ext4 or mount here";
    return "";
}

TEST(ReplayImportDiskCopyTest, AnImportOnABlockLevelCopyNeverRemovesTheOriginalsDatabase) {
    if (const std::string no = NoLoopMounts(); !no.empty()) GTEST_SKIP() << no;
    ImportWorkspace w;
    const std::string image = w.At("original.img");
    const std::string copyImage = w.At("copy.img");
    ASSERT_EQ(testsupport::RunProgram({"truncate", "-s", "32M", image}), 0);
    std::string output;
    ASSERT_EQ(testsupport::RunProgram({"mkfs.ext4", "-q", "-F", image}, &output), 0) << output;
    const std::string original = w.At("original");
    const std::string copy = w.At("copy");
    const std::string archive = "rec.orxreplay";
    std::string database;
    {
        Mounted disk(image, original);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        ASSERT_EQ(::mkdir((original + "/project").c_str(), 0755), 0);
        ASSERT_EQ(testsupport::RunProgram({"cp", w.MakeRawZip("made.orxreplay", FixtureEntries(),
                                                              true),
                                           original + "/project/" + archive}),
                  0);
        const ImportRun first = w.RunIn(original + "/project", {"--importORXReplay", archive});
        ASSERT_EQ(first.exitCode, 0) << first.err;
        ASSERT_EQ(w.DatabaseFolders().size(), 1u);
        database = w.DatabaseFolders()[0];
    }
    // The copy, made whole while the original is not mounted, and both mounted beside each other.
    ASSERT_EQ(testsupport::RunProgram({"cp", image, copyImage}), 0);
    Mounted disk(image, original);
    Mounted copied(copyImage, copy);
    ASSERT_TRUE(disk.ok()) << disk.why();
    if (!copied.ok()) GTEST_SKIP() << copied.why();
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::stat((original + "/project/.orxreplay").c_str(), &a), 0);
    ASSERT_EQ(::stat((copy + "/project/.orxreplay").c_str(), &b), 0);
    ASSERT_EQ(a.st_ino, b.st_ino);
    ASSERT_NE(a.st_dev, b.st_dev);
    // The original came back on the device its database was made for (the first free loop
    // device): the copy is the one on another device.
    const std::string kept = testsupport::ReadFile(database + "/MAP.TXT");
    if (kept.find("\"device\": \"" + std::to_string(a.st_dev) + "\"") == std::string::npos)
        GTEST_SKIP() << "the original was mounted again on another loop device: " << kept;

    // The same recording in the copy: imported before, and replayed there.
    const ImportRun same = w.RunIn(copy + "/project", {"--importORXReplay", archive});
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_NE(same.err.find("was imported before; its database is " + database + "/tmp.rpl"),
              std::string::npos)
        << same.err;
    std::string why;
    EXPECT_EQ(Launched(copy + "/project", w.Temp(), archive, &why), database + "/tmp.rpl") << why;

    // A recording saved again in the copy: imported into a database of its own, the original's
    // left and said so.
    std::vector<replaytest::Entry> changed = FixtureEntries();
    changed[2].bytes += "<10:00:00:040> PROG.NXS-13-01/01/2019 09:00:00\r\n";
    ASSERT_EQ(testsupport::RunProgram({"cp", w.MakeRawZip("changed.orxreplay", changed, true),
                                       copy + "/project/" + archive}),
              0);
    const ImportRun again = w.RunIn(copy + "/project", {"--importORXReplay", archive});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("replay import: the recording's earlier database " + database +
                             " is left as it is: it was made for a map's folder of the same file "
                             "system and inode but on another device"),
              std::string::npos)
        << again.err;
    EXPECT_TRUE(Exists(database + "/tmp.rpl"));
    EXPECT_EQ(w.DatabaseFolders().size(), 2u);
    EXPECT_EQ(Launched(original + "/project", w.Temp(), archive, &why), database + "/tmp.rpl")
        << why;
    const std::string copys = Launched(copy + "/project", w.Temp(), archive, &why);
    EXPECT_FALSE(copys.empty()) << why;
    EXPECT_NE(copys, database + "/tmp.rpl");
}

} // namespace import_disk_copy
