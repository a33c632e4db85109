// The server's file commands while another process of the machine swaps a folder of the drive
// for a link that leads out of it, as fast as it can: whatever the timing, a command reaches the
// folder or fails, and never reads, describes or changes what lies outside.
#include "platform/files.h"
#include "platform/host_path.h"
#include "support/resolvers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int kTries = 20000;
const std::string kInside = "inside";
const std::string kOutside = "the file outside the drive";

// C: is root; root/d is a real folder holding f, root/swap a link to the folder out beside root,
// which holds its own f. A thread exchanges the two names until it is stopped. Each resolution
// of the paths runs the race: the kernel's, and the walk alone.
class FolderSwapTest : public testsupport::WithResolver {
protected:
    void SetUp() override {
        WithResolver::SetUp();
        top_ = testsupport::RealPath(dir_.Path());
        ASSERT_EQ(::mkdir((top_ + "/root").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((top_ + "/root/d").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((top_ + "/out").c_str(), 0700), 0);
        WriteFile(top_ + "/root/d/f", kInside);
        WriteFile(top_ + "/out/f", kOutside);
        // r inside may be written, r outside may not: its read-only bit tells them apart.
        WriteFile(top_ + "/root/d/r", kInside);
        WriteFile(top_ + "/out/r", kOutside);
        ASSERT_EQ(::chmod((top_ + "/root/d/r").c_str(), 0600), 0);
        ASSERT_EQ(::chmod((top_ + "/out/r").c_str(), 0400), 0);
        ASSERT_EQ(::symlink((top_ + "/out").c_str(), (top_ + "/root/swap").c_str()), 0);
        root_ = ::open((top_ + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        inner_ = ::open((top_ + "/root/d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(root_, 0);
        ASSERT_GE(inner_, 0);
        ASSERT_EQ(::stat((top_ + "/out/f").c_str(), &outside_), 0);
    }

    void TearDown() override {
        WithResolver::TearDown();
        StopSwapping();
        ::close(root_);
        ::close(inner_);
    }

    void StartSwapping() {
        stop_.store(false);
        swaps_.store(0);
        racer_ = std::thread([this] {
            while (!stop_.load(std::memory_order_acquire))
                if (::renameat2(root_, "d", root_, "swap", RENAME_EXCHANGE) == 0)
                    swaps_.fetch_add(1, std::memory_order_relaxed);
        });
    }

    void StopSwapping() {
        stop_.store(true, std::memory_order_release);
        if (racer_.joinable()) racer_.join();
    }

    // Runs the command kTries times while the folder swaps; after each, leaked says whether it
    // reached outside. Returns how often one did.
    int Race(const std::function<bool()>& command, const std::function<bool()>& leaked) {
        const winfs::ServerPathScope server;
        StartSwapping();
        int reached = 0;
        int outside = 0;
        for (int i = 0; i < kTries; ++i) {
            if (command()) ++reached;
            if (leaked()) ++outside;
        }
        StopSwapping();
        // The race must have run: the folder was swapped while the commands ran, and the
        // commands reached the real folder as well.
        EXPECT_GT(swaps_.load(), 1000);
        EXPECT_GT(reached, 0);
        return outside;
    }

    std::string Out(const char* name) const { return top_ + "/out/" + name; }
    bool OutsideExists(const char* name) const { return ::access(Out(name).c_str(), F_OK) == 0; }

    TempDir dir_;
    std::string top_;
    ScopedEnv drive_{"NEXAL_DRIVE_C", std::nullopt};
    ScopedEnv files_{"NEXAL_SERVER_FILES", std::nullopt};
    int root_ = -1;
    int inner_ = -1; // the real folder, wherever its name is
    struct stat outside_ {};
    std::thread racer_;
    std::atomic<bool> stop_{false};
    std::atomic<long> swaps_{0};
};

TEST_P(FolderSwapTest, ReadsNeverReachOutside) {
    ScopedEnv drive("NEXAL_DRIVE_C", top_ + "/root");
    std::string got;
    const int outside = Race(
        [&] {
            got.clear();
            const winfs::Handle h =
                winfs::CreateFile("C:\\d\\f", winfs::kGenericRead, winfs::kShareRead,
                                  winfs::kOpenExisting);
            if (h == winfs::kInvalidHandle) return false;
            char buffer[64];
            std::uint32_t done = 0;
            if (winfs::ReadFile(h, buffer, sizeof buffer, &done)) got.assign(buffer, done);
            winfs::CloseHandle(h);
            return true;
        },
        [&] { return got == kOutside; });
    EXPECT_EQ(outside, 0) << "reads of the file outside, of " << kTries;
}

TEST_P(FolderSwapTest, StatsNeverDescribeOutside) {
    ScopedEnv drive("NEXAL_DRIVE_C", top_ + "/root");
    winfs::StatData data{};
    const int outside = Race(
        [&] {
            data = {};
            return winfs::Stat("C:\\d\\f", &data);
        },
        [&] { return data.size == static_cast<std::int64_t>(kOutside.size()); });
    EXPECT_EQ(outside, 0);
    std::uint32_t attributes = 0;
    const int described = Race(
        [&] {
            attributes = winfs::GetFileAttributes("C:\\d\\r");
            return attributes != winfs::kInvalidFileAttributes;
        },
        [&] {
            return attributes != winfs::kInvalidFileAttributes &&
                   (attributes & winfs::kAttrReadOnly) != 0;
        });
    EXPECT_EQ(described, 0);
}

TEST_P(FolderSwapTest, TimesAndAttributesAreNeverSetOutside) {
    ScopedEnv drive("NEXAL_DRIVE_C", top_ + "/root");
    // Each change found outside is undone, so that each try counts once.
    const int outside = Race([&] { return winfs::SetFileTimes("C:\\d\\f", 86400); },
                             [&] {
                                 struct stat st;
                                 if (::stat(Out("f").c_str(), &st) != 0 ||
                                     st.st_mtim.tv_sec == outside_.st_mtim.tv_sec)
                                     return false;
                                 const struct timespec times[2] = {outside_.st_atim,
                                                                   outside_.st_mtim};
                                 ::utimensat(AT_FDCWD, Out("f").c_str(), times, 0);
                                 return true;
                             });
    EXPECT_EQ(outside, 0);
    const int changed = Race([&] { return winfs::SetFileAttributes("C:\\d\\f", 1); },
                             [&] {
                                 struct stat st;
                                 if (::stat(Out("f").c_str(), &st) != 0 ||
                                     st.st_mode == outside_.st_mode)
                                     return false;
                                 ::chmod(Out("f").c_str(), outside_.st_mode & 07777);
                                 return true;
                             });
    EXPECT_EQ(changed, 0);
}

TEST_P(FolderSwapTest, FoldersAreNeverMadeOutside) {
    ScopedEnv drive("NEXAL_DRIVE_C", top_ + "/root");
    const int outside = Race(
        [&] {
            const bool made = winfs::MakeDirectory("C:\\d\\n");
            ::unlinkat(inner_, "n", AT_REMOVEDIR);
            return made;
        },
        [&] { return OutsideExists("n") && ::rmdir(Out("n").c_str()) == 0; });
    EXPECT_EQ(outside, 0);
}

TEST_P(FolderSwapTest, RenamesAndDeletesNeverTouchOutside) {
    ScopedEnv drive("NEXAL_DRIVE_C", top_ + "/root");
    const auto restore = [&] {
        // Puts the outside file back where a command took it from, so that each try counts.
        const bool gone = !OutsideExists("f");
        if (OutsideExists("g")) ::rename(Out("g").c_str(), Out("f").c_str());
        if (!OutsideExists("f")) WriteFile(Out("f"), kOutside);
        return gone;
    };
    const int renamed = Race(
        [&] {
            const bool moved = winfs::MoveFile("C:\\d\\f", "C:\\d\\g");
            ::renameat(inner_, "g", inner_, "f");
            return moved;
        },
        restore);
    EXPECT_EQ(renamed, 0);
    const int deleted = Race(
        [&] {
            const bool gone = winfs::DeleteFile("C:\\d\\f");
            if (gone) {
                const int fd = ::openat(inner_, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                EXPECT_EQ(::write(fd, kInside.data(), kInside.size()),
                          static_cast<ssize_t>(kInside.size()));
                ::close(fd);
            }
            return gone;
        },
        restore);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(ReadFile(Out("f")), kOutside);
}

// Two suites, so that each runs as a test of its own.
INSTANTIATE_TEST_SUITE_P(Kernel, FolderSwapTest, ::testing::Values(testsupport::Resolver::Kernel),
                         testsupport::ResolverName);
INSTANTIATE_TEST_SUITE_P(Walk, FolderSwapTest, ::testing::Values(testsupport::Resolver::Walk),
                         testsupport::ResolverName);

} // namespace
