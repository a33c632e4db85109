// Files written whole or not at all: what is at the name (a file, a link, a temporary file an
// ended write left) is replaced only by the whole new file, a link is replaced itself and never
// written through, and a write that cannot be done leaves the earlier file and says why.
#include "platform/durable_file.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::Replaced;

// The file gets exactly the mode asked for (0600 unless said), whatever the umask takes away and
// whatever the file it replaces had: a map that its group could write to is private once
// rewritten.
TEST(DurableFileTest, TheNewFileTakesTheNamesPlaceWholeAndNothingElse) {
    struct Case {
        const char* name;
        std::function<void(const testsupport::TempDir&)> before;
        unsigned mode; // asked for; 0: the default
        mode_t written;
    };
    const Case cases[] = {
        {"no file", [](const testsupport::TempDir&) {}, 0, 0600},
        {"no file, a mode the umask would take bits of", [](const testsupport::TempDir&) {}, 0644,
         0644},
        {"a file its group may write to, rewritten",
         [](const testsupport::TempDir& d) {
             testsupport::WriteFile(d.File("map"), "the earlier map");
             ASSERT_EQ(::chmod(d.File("map").c_str(), 0664), 0);
         },
         0, 0600},
        {"a link to another file",
         [](const testsupport::TempDir& d) {
             testsupport::WriteFile(d.File("target"), "not the map's");
             ASSERT_EQ(::symlink(d.File("target").c_str(), d.File("map").c_str()), 0);
         },
         0, 0600},
        {"what an ended write left",
         [](const testsupport::TempDir& d) {
             testsupport::WriteFile(d.File("map.new"), "half of a");
         },
         0, 0600},
    };
    const mode_t mask = ::umask(077);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        c.before(dir);
        std::string why;
        EXPECT_EQ(c.mode == 0 ? platform::ReplaceFile(dir.Path(), "map", "{\"a\": \"b\"}\n", &why)
                              : platform::ReplaceFile(dir.Path(), "map", "{\"a\": \"b\"}\n", &why,
                                                      c.mode),
                  Replaced::Yes)
            << why;
        struct stat st {};
        ASSERT_EQ(::lstat(dir.File("map").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.written);
        EXPECT_EQ(testsupport::ReadFile(dir.File("map")), "{\"a\": \"b\"}\n");
        EXPECT_NE(::access(dir.File("map.new").c_str(), F_OK), 0);
        if (::access(dir.File("target").c_str(), F_OK) == 0) {
            EXPECT_EQ(testsupport::ReadFile(dir.File("target")), "not the map's");
        }
    }
    ::umask(mask);
}

TEST(DurableFileTest, AWriteThatCannotBeDoneLeavesTheEarlierFileAndSaysWhy) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("map"), "the earlier map");
    // A folder in the temporary file's place cannot be taken away as a file.
    ASSERT_EQ(::mkdir(dir.File("map.new").c_str(), 0700), 0);
    std::string why;
    EXPECT_EQ(platform::ReplaceFile(dir.Path(), "map", "new", &why), Replaced::No);
    EXPECT_EQ(why, "removing " + dir.File("map.new") + " failed: " + std::strerror(EISDIR));
    EXPECT_EQ(testsupport::ReadFile(dir.File("map")), "the earlier map");

    why.clear();
    EXPECT_EQ(platform::ReplaceFile(dir.File("none"), "map", "new", &why), Replaced::No);
    EXPECT_EQ(why, "creating " + dir.File("none/map.new") + " failed: " + std::strerror(ENOENT));
}

} // namespace
