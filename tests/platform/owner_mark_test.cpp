// Marks of a running owner and folder locks. A mark whose owner lets its lock go (as the kernel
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
TEST(FolderLockTest, OneHolderAtATimeAndTheWaitIsBounded) {
    testsupport::TempDir dir;
    auto first = std::make_unique<platform::FolderLock>();
    ASSERT_TRUE(first->Take(dir.Path(), 0));
    platform::FolderLock second;
    int waits = 0;
    errno = 0;
    EXPECT_FALSE(second.Take(dir.Path(), 100, nullptr, [&] { ++waits; }));
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(waits, 1);

    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stopAsked = true;
    });
    const auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_FALSE(second.Take(dir.Path(), 60000, &StopAsked));
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_LT(took, std::chrono::seconds(2));

    first.reset();
    EXPECT_TRUE(second.Take(dir.Path(), 100, &StopAsked));
}

} // namespace
