// Marks of a running owner and file locks. A mark whose owner lets its lock go (as the kernel
// does when a process ends, however it ends) is a leftover's; one whose owner holds it is not,
// and neither is anything that only looks like a mark.
#include "platform/owner_mark.h"
#include "support/temp_dir.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using platform::OwnerMark;
using Found = OwnerMark::Found;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(OwnerMarkTest, AMarkIsTakenOverOnlyOnceItsOwnerHasLetItGo) {
    testsupport::TempDir dir;
    const std::string folder = dir.File("f");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    OwnerMark owner, other;
    std::string text;
    EXPECT_EQ(other.TakeOver(folder, "mark", &text, 100), Found::None);

    ASSERT_TRUE(owner.Make(folder, "mark", "the archive"));
    EXPECT_EQ(other.TakeOver(folder, "mark", &text, 100), Found::Held);
    EXPECT_FALSE(other.held());
    // A second mark never replaces the first, held or not.
    errno = 0;
    EXPECT_FALSE(other.Make(folder, "mark", "another"));
    EXPECT_EQ(errno, EEXIST);

    // Its owner gone, the mark is a leftover's: taken over with its text, and held against a
    // third comer until it is removed.
    owner.Release();
    EXPECT_TRUE(Exists(folder + "/mark"));
    EXPECT_EQ(other.TakeOver(folder, "mark", &text, 100), Found::Taken);
    EXPECT_EQ(text, "the archive");
    OwnerMark third;
    EXPECT_EQ(third.TakeOver(folder, "mark", nullptr, 0), Found::Held);
    other.Remove();
    EXPECT_FALSE(Exists(folder + "/mark"));
    EXPECT_EQ(third.TakeOver(folder, "mark", nullptr, 0), Found::None);
    // Nothing else was left in the folder.
    EXPECT_EQ(::rmdir(folder.c_str()), 0);
}

TEST(OwnerMarkTest, WhatOnlyLooksLikeAMarkIsNone) {
    testsupport::TempDir dir;
    ::mkdir(dir.File("a folder").c_str(), 0700);
    OwnerMark left;
    ASSERT_TRUE(left.Make(dir.Path(), "real", ""));
    left.Release();
    ASSERT_EQ(::symlink("real", dir.File("link").c_str()), 0);
    OwnerMark mark;
    for (const char* name : {"a folder", "link"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(mark.TakeOver(dir.Path(), name, nullptr, 0), Found::None);
    }
}

// A mark stays its folder's when the folder is renamed (an import makes its folder under a random
// name, marks it, then gives it its own), and is removed from there; a mark that cannot be made
// whole leaves nothing in the folder.
TEST(OwnerMarkTest, AMarkFollowsItsFolderAndAFailedOneLeavesNothing) {
    testsupport::TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("made-x").c_str(), 0700), 0);
    OwnerMark mark;
    ASSERT_TRUE(mark.Make(dir.File("made-x"), "mark", "text"));
    ASSERT_EQ(::rename(dir.File("made-x").c_str(), dir.File("named").c_str()), 0);
    OwnerMark other;
    EXPECT_EQ(other.TakeOver(dir.File("named"), "mark", nullptr, 0), Found::Held);
    mark.Remove();
    EXPECT_FALSE(Exists(dir.File("named/mark")));
    EXPECT_EQ(::rmdir(dir.File("named").c_str()), 0);

    errno = 0;
    EXPECT_FALSE(mark.Make(dir.File("none"), "mark", "text"));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(mark.held());
}

std::atomic<bool> stopAsked{false};
bool StopAsked() { return stopAsked; }

// The wait for another holder is bounded, tells once that it waits, and a request to stop ends it
// within a few milliseconds.
// The lock is a file of its own, closed to everyone else: made 0600 whatever the umask, one of
// the user's that others could open is closed first, and anything else at its name is refused.
// One holder at a time, the wait bounded and ended by a stop; a holder that takes the file away
// leaves the next one a lock that locks.
TEST(FileLockTest, OneHolderAtATimeOnAFileOnlyTheUserCanOpen) {
    testsupport::TempDir dir;
    const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const mode_t mask = ::umask(0);
    auto first = std::make_unique<platform::FileLock>();
    ASSERT_TRUE(first->Take(folder, "lock", 0));
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    platform::FileLock second;
    int waits = 0;
    errno = 0;
    EXPECT_FALSE(second.Take(folder, "lock", 100, nullptr, [&] { ++waits; }));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(waits, 1);

    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopAsked = true;
    });
    const auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_FALSE(second.Take(folder, "lock", 60000, &StopAsked));
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_LT(took, std::chrono::seconds(2));

    // The holder takes the file away as it lets go: the next one locks the file of that name.
    std::thread taker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::unlink(dir.File("lock").c_str());
        first.reset();
    });
    EXPECT_TRUE(second.Take(folder, "lock", 5000));
    taker.join();
    platform::FileLock third;
    EXPECT_FALSE(third.Take(folder, "lock", 0));
    EXPECT_EQ(errno, EWOULDBLOCK);

    // What else may stand at the name.
    ASSERT_EQ(::chmod(dir.File("lock").c_str(), 0666), 0);
    ASSERT_EQ(::symlink(dir.File("lock").c_str(), dir.File("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    platform::FileLock other;
    errno = 0;
    EXPECT_FALSE(other.Take(folder, "link", 0));
    EXPECT_EQ(errno, ELOOP);
    errno = 0;
    EXPECT_FALSE(other.Take(folder, "fifo", 0));
    EXPECT_EQ(errno, EPERM);
    EXPECT_FALSE(other.Take(folder, "lock", 0));
    ASSERT_EQ(::stat(dir.File("lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ::close(folder);
}

} // namespace
