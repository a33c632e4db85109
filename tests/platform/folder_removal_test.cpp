// Removing a folder through descriptors: all it holds goes, and a link, in the folder's place or
// inside it, goes at most itself, never what it leads to.
#include "platform/folder_removal.h"
#include "support/temp_dir.h"

#include <string>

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

} // namespace folder_removal
