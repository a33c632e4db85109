// Removing a folder through descriptors: all it holds goes, and a link, in the folder's place or
// inside it, goes at most itself, never what it leads to.
#include "platform/folder_removal.h"
#include "platform/held_folder.h"
#include "support/temp_dir.h"

#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Named: the test files of this program are built as one unit.
namespace folder_removal {

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(FolderRemovalTest, AFolderGoesWithAllItHoldsAndWhatLinksLeadToStays) {
    testsupport::TempDir dir;
    // What the links lead to: a folder of the user's with a file and a folder in it.
    const std::string mine = dir.File("mine");
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((mine + "/inner").c_str(), 0700), 0);
    testsupport::WriteFile(mine + "/notes.txt", "mine");
    testsupport::WriteFile(mine + "/inner/more.txt", "more");

    const std::string made = dir.File("made");
    ASSERT_EQ(::mkdir(made.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((made + "/a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((made + "/a/b").c_str(), 0500), 0);
    testsupport::WriteFile(made + "/file", "x");
    testsupport::WriteFile(made + "/a/file", "y");
    ASSERT_EQ(::symlink(mine.c_str(), (made + "/a/link").c_str()), 0);
    ASSERT_EQ(::symlink((mine + "/notes.txt").c_str(), (made + "/file-link").c_str()), 0);
    ASSERT_EQ(::symlink(mine.c_str(), dir.File("link").c_str()), 0);

    const struct {
        const char* name;
        std::string path;
        bool removed;
    } cases[] = {
        {"a link in a folder's place", dir.File("link"), false},
        {"the same, named with a separator at its end", dir.File("link") + "/", false},
        {"a folder holding folders, files and links", made, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::RemoveFolderPath(c.path), c.removed);
        EXPECT_EQ(testsupport::ReadFile(mine + "/notes.txt"), "mine");
        EXPECT_EQ(testsupport::ReadFile(mine + "/inner/more.txt"), "more");
    }
    EXPECT_TRUE(IsLink(dir.File("link")));
    EXPECT_FALSE(Exists(made));
}

// A folder made where others may write is held at once, 0700 whatever the umask and the setgid
// bit of the folder that holds it; its name is renamed or removed only while it leads to it, and
// moved away it is still emptied through its descriptor while whatever took its name stays.
TEST(FolderRemovalTest, AHeldFolderActsOnlyOnTheFolderMadeWhateverTakesItsName) {
    testsupport::TempDir dir;
    const std::string shared = dir.File("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
    const int parent = ::open(shared.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    const mode_t previous = ::umask(002);
    platform::HeldFolder made;
    const bool held = made.Make(parent, "made");
    ::umask(previous);
    ASSERT_TRUE(held) << errno;
    struct stat st {};
    ASSERT_EQ(::stat((shared + "/made").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    platform::HeldFolder again;
    EXPECT_FALSE(again.Make(parent, "made"));
    EXPECT_EQ(errno, EEXIST);

    // Another's folder in its place, of the user's own, holding a file.
    ASSERT_EQ(::mkdirat(made.fd(), "inner", 0700), 0);
    testsupport::WriteFile(shared + "/made/inner/file", "the import's");
    const std::string mine = shared + "/mine";
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    testsupport::WriteFile(mine + "/notes.txt", "mine");
    ASSERT_EQ(::rename((shared + "/made").c_str(), (shared + "/moved").c_str()), 0);
    ASSERT_EQ(::rename(mine.c_str(), (shared + "/made").c_str()), 0);
    EXPECT_FALSE(made.Named());
    EXPECT_FALSE(made.Rename("other"));
    EXPECT_EQ(errno, ESTALE);
    EXPECT_FALSE(Exists(shared + "/other"));
    EXPECT_FALSE(made.Remove());
    EXPECT_EQ(errno, ESTALE);
    EXPECT_EQ(made.Where(), shared + "/moved");
    EXPECT_FALSE(Exists(shared + "/moved/inner"));
    EXPECT_EQ(testsupport::ReadFile(shared + "/made/notes.txt"), "mine");

    // Under its own name again, it goes.
    ASSERT_EQ(::rename((shared + "/made").c_str(), mine.c_str()), 0);
    ASSERT_EQ(::rename((shared + "/moved").c_str(), (shared + "/made").c_str()), 0);
    EXPECT_TRUE(made.Rename("renamed"));
    EXPECT_TRUE(made.Remove());
    EXPECT_FALSE(Exists(shared + "/renamed"));
    EXPECT_EQ(testsupport::ReadFile(mine + "/notes.txt"), "mine");
    ::close(parent);
}

} // namespace folder_removal
