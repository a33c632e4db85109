// The server's file commands on the folders of its drives: what lies outside stays out of reach,
// also through a hard link that another user made inside, and the names at the edges (a
// separator at the end, the drive's folder itself, a folder missing on the way) answer as the
// same names did when the system looked them up itself.
#include "platform/files.h"
#include "platform/host_path.h"
#include "support/resolvers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

// A uid that no account of the machine uses.
constexpr uid_t kStranger = 54321;

// 0 when the path opens (and is closed again), else the Windows error.
std::uint32_t OpenError(const char* path, std::uint32_t access, winfs::Disposition how) {
    const winfs::Handle h = winfs::CreateFile(path, access, winfs::kShareRead, how);
    if (h == winfs::kInvalidHandle) return winfs::LastError();
    winfs::CloseHandle(h);
    return 0;
}

class ForeignHardLinkTest : public testsupport::WithResolver {};

// Another user's file outside the drive, and a hard link to it inside: the link is that file.
TEST_P(ForeignHardLinkTest, IsRefusedAsAPathOutside) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another user needs root";
    TempDir dir;
    const std::string root = dir.File("root");
    const std::string theirs = dir.File("theirs");
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    WriteFile(theirs, "their secret");
    ASSERT_EQ(::chown(theirs.c_str(), kStranger, kStranger), 0);
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    ASSERT_EQ(::link(theirs.c_str(), (root + "/link").c_str()), 0);
    // The user's own file with a second name is no stranger's.
    WriteFile(root + "/mine", "mine");
    ASSERT_EQ(::link((root + "/mine").c_str(), (root + "/mine2").c_str()), 0);
    struct stat before;
    ASSERT_EQ(::stat(theirs.c_str(), &before), 0);

    ScopedEnv drive("NEXAL_DRIVE_C", root);
    ScopedEnv files("NEXAL_SERVER_FILES", std::nullopt);
    const winfs::ServerPathScope server;
    winfs::StatData data{};
    const struct {
        const char* what;
        std::uint32_t (*call)();
    } refused[] = {
        {"read", [] { return OpenError("C:\\link", winfs::kGenericRead, winfs::kOpenExisting); }},
        {"write over",
         [] { return OpenError("C:\\link", winfs::kGenericWrite, winfs::kCreateAlways); }},
        {"stat",
         [] {
             winfs::StatData d{};
             return winfs::Stat("C:\\link", &d) ? 0u : winfs::LastError();
         }},
        {"attributes",
         [] {
             return winfs::GetFileAttributes("C:\\link") != winfs::kInvalidFileAttributes
                        ? 0u
                        : winfs::LastError();
         }},
        {"set time",
         [] { return winfs::SetFileTimes("C:\\link", 86400) ? 0u : winfs::LastError(); }},
        {"read-only",
         [] { return winfs::SetFileAttributes("C:\\link", 1) ? 0u : winfs::LastError(); }},
        {"copy from",
         [] { return winfs::CopyFile("C:\\link", "C:\\copy", false) ? 0u : winfs::LastError(); }},
        {"copy onto",
         [] { return winfs::CopyFile("C:\\mine", "C:\\link", false) ? 0u : winfs::LastError(); }},
    };
    for (const auto& c : refused)
        EXPECT_EQ(c.call(), winfs::kErrorAccessDenied) << c.what;
    struct stat after;
    ASSERT_EQ(::stat(theirs.c_str(), &after), 0);
    EXPECT_EQ(ReadFile(theirs), "their secret");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_NE(::access(dir.File("root/copy").c_str(), F_OK), 0);

    EXPECT_EQ(OpenError("C:\\mine2", winfs::kGenericRead, winfs::kOpenExisting), 0u);
    EXPECT_TRUE(winfs::Stat("C:\\mine2", &data));
    // Its name is the drive's to remove: the file stays its owner's.
    EXPECT_TRUE(winfs::DeleteFile("C:\\link"));
    EXPECT_EQ(ReadFile(theirs), "their secret");
}

NEXAL_BOTH_RESOLVERS(ForeignHardLinkTest);

// The drive's tree, made anew for each case: a folder, a file, an empty folder, a link to the
// folder.
class ConfinedCallsTest : public testsupport::WithResolver {
protected:
    void MakeTree() {
        std::filesystem::remove_all(root_);
        for (const std::string& folder : {root_, root_ + "/Data", root_ + "/empty"})
            ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        WriteFile(root_ + "/Data/a.txt", "a");
        ASSERT_EQ(::symlink("Data", (root_ + "/in").c_str()), 0);
    }

    TempDir dir_;
    std::string root_ = dir_.File("root");
};

std::uint32_t Answer(bool done) {
    return done ? 0 : winfs::LastError();
}

TEST_P(ConfinedCallsTest, NamesAtTheEdgesAnswerAsTheSystemWould) {
    ScopedEnv drive("NEXAL_DRIVE_C", root_);
    ScopedEnv files("NEXAL_SERVER_FILES", std::nullopt);
    using Call = std::function<std::uint32_t(const char*)>;
    const Call open = [](const char* p) {
        return OpenError(p, winfs::kGenericRead, winfs::kOpenExisting);
    };
    const Call create = [](const char* p) {
        return OpenError(p, winfs::kGenericWrite, winfs::kCreateAlways);
    };
    const Call stat = [](const char* p) {
        winfs::StatData data{};
        return Answer(winfs::Stat(p, &data));
    };
    const Call rmdir = [](const char* p) { return Answer(winfs::RemoveDirectory(p)); };
    const Call remove = [](const char* p) { return Answer(winfs::DeleteFile(p)); };
    const Call moveTo = [](const char* p) {
        return Answer(winfs::MoveFile("C:\\Data\\a.txt", p));
    };
    const Call moveFrom = [](const char* p) { return Answer(winfs::MoveFile(p, "C:\\moved")); };
    const Call copyTo = [](const char* p) {
        return Answer(winfs::CopyFile("C:\\Data\\a.txt", p, false));
    };
    const Call disk = [](const char* p) {
        winfs::DiskSpace space{};
        return Answer(winfs::GetDiskFreeSpace(p, &space));
    };
    const Call times = [](const char* p) { return Answer(winfs::SetFileTimes(p, 86400)); };
    const Call mkdir = [](const char* p) { return Answer(winfs::MakeDirectory(p)); };
    const struct {
        const char* what;
        const Call& call;
        const char* path;
        std::uint32_t expected;
    } cases[] = {
        {"open", open, "C:\\Data\\NEW.TXT", 2},  // the folder is there
        {"open", open, "C:\\nope\\x.txt", 3},    // it is not
        {"open", open, "C:\\nope\\", 3},         // a folder's name that is missing
        {"open", open, "C:\\in\\", 5},           // a folder, through the link
        {"create", create, "C:\\Data\\a.txt\\", 5},
        {"create", create, "C:\\nope\\", 5},
        {"stat", stat, "C:\\nope\\", 3},
        {"stat", stat, "C:\\Data\\a.txt\\", 3},
        {"set time", times, "C:\\in\\", 0},
        {"make a folder", mkdir, "C:\\empty\\", 183},
        {"remove a folder", rmdir, "C:\\in\\", 267}, // the link is no folder
        {"remove a folder", rmdir, "C:\\Data\\a.txt\\x", 267},
        {"remove a folder", rmdir, "C:\\empty\\", 0},
        {"remove the drive's folder", rmdir, "C:\\", 145},
        {"delete", remove, "C:\\in\\", 5},
        {"delete", remove, "C:\\Data\\a.txt\\", 3},
        {"rename onto", moveTo, "C:\\empty\\", 183},
        {"rename onto", moveTo, "C:\\nope\\", 3},
        {"rename onto the drive's folder", moveTo, "C:", 183},
        {"rename", moveFrom, "C:\\in\\", 3},
        {"rename", moveFrom, "C:\\in", 0}, // the link itself
        {"rename the drive's folder", moveFrom, "C:", 87},
        {"copy onto", copyTo, "C:\\Data\\a.txt\\", 5},
        {"free space", disk, "C:\\Data\\a.txt\\", 3},
    };
    for (const auto& c : cases) {
        MakeTree();
        const winfs::ServerPathScope server;
        EXPECT_EQ(c.call(c.path), c.expected) << c.what << " " << c.path;
    }
    // An empty drive folder is still not the server's to remove.
    std::filesystem::remove_all(root_);
    ASSERT_EQ(::mkdir(root_.c_str(), 0755), 0);
    const winfs::ServerPathScope server;
    EXPECT_EQ(rmdir("C:\\"), winfs::kErrorAccessDenied);
    EXPECT_EQ(::access(root_.c_str(), F_OK), 0);
}

NEXAL_BOTH_RESOLVERS(ConfinedCallsTest);

} // namespace
