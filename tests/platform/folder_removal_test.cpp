// Removing a folder through descriptors: all it holds goes, and a link, in the folder's place or
// inside it, goes at most itself, never what it leads to.
#include "platform/folder_removal.h"
#include "platform/held_folder.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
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

    // Made, but no descriptor left to open it with: that is said, not taken for a race lost.
    {
        struct rlimit previous {};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
        struct rlimit lowered = previous;
        lowered.rlim_cur = std::min<rlim_t>(256, previous.rlim_cur);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        std::vector<int> spent;
        for (int fd; (fd = ::dup(parent)) >= 0;)
            spent.push_back(fd);
        platform::HeldFolder starved;
        const bool made = starved.Make(parent, "starved");
        const int error = errno;
        for (const int fd : spent)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &previous);
        EXPECT_FALSE(made);
        EXPECT_EQ(error, EMFILE) << std::strerror(error);
        EXPECT_EQ(::unlinkat(parent, "starved", AT_REMOVEDIR), 0);
    }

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

// Makes a chain of depth folders "d" in the open folder, holding one at a time, with a file in
// the deepest; false when it cannot.
bool MakeChain(int folder, int depth) {
    int current = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    for (int i = 0; i < depth && current >= 0; ++i) {
        ::mkdirat(current, "d", 0700);
        const int next = ::openat(current, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(current);
        current = next;
    }
    if (current < 0) return false;
    const int file = ::openat(current, "deepest.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::close(current);
    if (file < 0) return false;
    ::close(file);
    return true;
}

// A tree deeper than the files a process may open (1,024 as accounts come) goes whole: the
// removal holds one of its folders at a time, where one held on each level would run out.
TEST(FolderRemovalTest, ATreeDeeperThanTheFilesAProcessMayOpenGoesWhole) {
    testsupport::TempDir dir;
    const std::string top = dir.File("deep");
    ASSERT_EQ(::mkdir(top.c_str(), 0700), 0);
    const int held = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_TRUE(MakeChain(held, 1500));
    ::close(held);
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
    struct rlimit lowered = previous;
    lowered.rlim_cur = std::min<rlim_t>(1024, previous.rlim_cur);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const bool removed = platform::RemoveFolderPath(top);
    const int error = errno;
    ::setrlimit(RLIMIT_NOFILE, &previous);
    EXPECT_TRUE(removed) << std::strerror(error);
    EXPECT_FALSE(Exists(top));
}

// Moves the folder "deep" of watched to moved the moment it is opened (the walk going down into
// it), once; false when that did not happen within a few seconds.
bool MoveWhenOpened(const std::string& watched, const std::string& moved, int ready) {
    const int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    const bool watching = in >= 0 && ::inotify_add_watch(in, watched.c_str(), IN_OPEN) >= 0;
    const char byte = watching ? 'w' : 'x';
    const bool told = ::write(ready, &byte, 1) == 1;
    bool done = false;
    alignas(inotify_event) char events[4096];
    for (int waits = 0; watching && told && !done && waits < 50; ++waits) {
        pollfd wait{in, POLLIN, 0};
        if (::poll(&wait, 1, 100) <= 0) continue;
        for (ssize_t n; !done && (n = ::read(in, events, sizeof events)) > 0;) {
            for (char* at = events; !done && at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                if (event->len > 0 && std::strcmp(event->name, "deep") == 0)
                    done = ::rename((watched + "/deep").c_str(), moved.c_str()) == 0;
            }
        }
    }
    if (in >= 0) ::close(in);
    return done;
}

// The way back up goes only to the very folder the walk came down from. A folder moved out from
// under the walk, into a folder of the user's that holds files of the same names as the folder it
// left, makes the walk start again from the top: nothing where it went is touched, and the rest
// goes.
TEST(FolderRemovalTest, AFolderMovedWhileItIsEmptiedLeavesWhereItWentAlone) {
    bool moved = false;
    // The move must come while the walk is below the folder: a late one is tried again.
    for (int attempt = 0; attempt < 20 && !moved; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        testsupport::TempDir dir;
        const std::string top = dir.File("top");
        const std::string middle = top + "/middle";
        const std::string mine = dir.File("mine");
        for (const std::string& folder : {top, middle, mine})
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        // The files around the moved folder, before and after it whatever order a reading of
        // the folder gives.
        const auto name = [](int i) { return "f" + std::to_string(i); };
        for (int i = 0; i < 10; ++i)
            testsupport::WriteFile(middle + "/" + name(i), "the tree's");
        ASSERT_EQ(::mkdir((middle + "/deep").c_str(), 0700), 0);
        const int deep = ::open((middle + "/deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(deep, 0);
        ASSERT_TRUE(MakeChain(deep, 300));
        ::close(deep);
        for (int i = 10; i < 20; ++i)
            testsupport::WriteFile(middle + "/" + name(i), "the tree's");
        for (int i = 0; i < 20; ++i)
            testsupport::WriteFile(mine + "/" + name(i), "mine");

        int ready[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        bool movedNow = false;
        std::thread mover([&] { movedNow = MoveWhenOpened(middle, mine + "/deep", ready[1]); });
        char byte = 0;
        const bool watching = ::read(ready[0], &byte, 1) == 1 && byte == 'w';
        const bool removed = watching && platform::RemoveFolderPath(top);
        mover.join();
        ::close(ready[0]);
        ::close(ready[1]);
        ASSERT_TRUE(watching);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(testsupport::ReadFile(mine + "/" + name(i)), "mine") << name(i);
        EXPECT_TRUE(removed) << std::strerror(errno);
        EXPECT_FALSE(Exists(top));
        moved = movedNow && Exists(mine + "/deep");
    }
    EXPECT_TRUE(moved) << "the folder was never moved while the walk was below it";
}

} // namespace folder_removal
