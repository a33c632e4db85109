// The server's paths resolved into places beneath the folders of their drives, by the kernel's
// resolution and by the walk alone (as on a kernel without openat2): whatever form a path takes,
// it ends beneath the folder, and a link is followed only while it stays there.
#include "platform/server_path.h"
#include "support/resolvers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using testsupport::ScopedEnv;
using winfs::LastPart;

struct Resolved {
    std::uint32_t error;
    std::string where; // the real path the place's folder and name lead to
    int broken;
};

// Where a place leads, from the folder descriptor it holds (as the kernel sees it) and its name.
std::string Where(const winfs::detail::Place& place) {
    if (place.Dir() == AT_FDCWD) return place.name;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(place.Dir())).c_str(),
                                 buffer, sizeof buffer);
    std::string folder(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    std::string where = place.name == "." ? folder : folder + "/" + place.name;
    return place.mustBeFolder ? where + "/" : where;
}

Resolved Resolve(const char* path, LastPart last = LastPart::Follow) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    winfs::detail::Place place;
    const std::uint32_t error = winfs::detail::LocateServerPath(p, last, place);
    return {error, error == 0 ? Where(place) : "", place.broken};
}

class ServerPathTest : public testsupport::WithResolver {
protected:
    void SetUp() override {
        WithResolver::SetUp();
        top_ = testsupport::RealPath(dir_.Path());
        c_ = top_ + "/c";
        e_ = top_ + "/e";
        for (const std::string& folder : {c_, c_ + "/Data", c_ + "/data2", e_, top_ + "/out"})
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        testsupport::WriteFile(c_ + "/Data/a.txt", "a");
        const std::pair<std::string, std::string> links[] = {
            {"Data", c_ + "/in"},                 // relative, in
            {c_ + "/Data/a.txt", c_ + "/absIn"},  // absolute, in
            {c_ + "/x/../Data", c_ + "/absDots"}, // absolute, in once its ".." is read
            {top_ + "/out", c_ + "/out"},         // absolute, out
            {"../out", c_ + "/up"},               // relative, out
            {"../../out", c_ + "/Data/up2"},      // relative, out from a sub-folder
            {"../Data", c_ + "/data2/side"},      // relative, in through ".."
            {"../../c/Data", c_ + "/data2/around"}, // out and back in: out
            {"missing", c_ + "/dangling"},        // in, leading nowhere yet
            {"missing/../Data", c_ + "/through"}, // in, through a part that is missing
            {"a.txt/..", c_ + "/Data/file-up"},   // in, back from a file
            {"/proc/self/cwd", c_ + "/magic"},    // out, through the process's own links
            {"self", c_ + "/self"},               // a loop
            {top_, e_ + "/top"},                  // E:'s own folder holds a link to its parent
            {".", c_ + "/here"},                  // the drive's folder itself
        };
        for (const auto& [target, link] : links)
            ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
    }

    testsupport::TempDir dir_;
    std::string top_;
    std::string c_;
    std::string e_;
};

TEST_P(ServerPathTest, EveryFormEndsBeneathTheFolderOfItsDrive) {
    ScopedEnv driveC("NEXAL_DRIVE_C", c_);
    ScopedEnv driveE("NEXAL_DRIVE_E", e_);
    ScopedEnv driveF("NEXAL_DRIVE_F", std::nullopt);
    ScopedEnv com1("NEXAL_DEVICE_COM1", "/dev/ttyS0");
    ScopedEnv files("NEXAL_SERVER_FILES", std::nullopt);
    const std::string c = c_;
    const std::string e = e_;
    const struct {
        const char* given;
        Resolved expected;
    } cases[] = {
        {"C:\\Data\\a.txt", {0, c + "/Data/a.txt", 0}},
        {"c:\\DATA\\A.TXT", {0, c + "/Data/a.txt", 0}},
        {"\\data\\a.txt", {0, c + "/Data/a.txt", 0}}, // root-relative: the current drive
        {"/data/a.txt", {0, c + "/Data/a.txt", 0}},
        {"/home/user/.ssh/id_rsa", {0, c + "/home/user/.ssh/id_rsa", ENOENT}},
        {"Data\\a.txt", {0, c + "/Data/a.txt", 0}}, // relative: from the root
        {"C:Data", {0, c + "/Data", 0}},            // drive-relative
        {"C:\\..\\..\\etc\\passwd", {0, c + "/etc/passwd", ENOENT}},
        {"..\\..\\proc\\self\\environ", {0, c + "/proc/self/environ", ENOENT}},
        {"E:\\..\\x", {0, e + "/x", 0}},
        {"C:\\Data\\", {0, c + "/Data/", 0}},
        {"C:", {0, c, 0}},
        {"", {0, c, 0}},
        {"C:\\Data\\NEW.TXT", {0, c + "/Data/NEW.TXT", 0}}, // a new name keeps its case
        {"C:\\Data\\a.txt\\x", {0, c + "/Data/a.txt/x", ENOTDIR}},
        {"F:\\x", {3, "", 0}},
        {"\\\\host\\share\\x", {53, "", 0}},
        {"COM1", {0, "/dev/ttyS0", 0}},
        {"C:\\in\\a.txt", {0, c + "/Data/a.txt", 0}},
        {"C:\\IN\\A.TXT", {0, c + "/Data/a.txt", 0}},
        {"C:\\absIn", {0, c + "/Data/a.txt", 0}},
        {"C:\\absDots\\a.txt", {0, c + "/Data/a.txt", 0}},
        {"C:\\data2\\side\\a.txt", {0, c + "/Data/a.txt", 0}},
        {"C:\\dangling", {0, c + "/missing", 0}},
        {"C:\\through\\a.txt", {0, c + "/Data/a.txt", 0}},
        {"C:\\Data\\file-up\\a.txt", {0, c + "/Data/a.txt", 0}},
        {"C:\\here\\Data", {0, c + "/Data", 0}},
        {"C:\\here", {0, c, 0}},
        {"C:\\out", {5, "", 0}},
        {"C:\\out\\x", {5, "", 0}},
        {"C:\\up\\x", {5, "", 0}},
        {"C:\\Data\\up2", {5, "", 0}},
        {"C:\\data2\\around\\a.txt", {5, "", 0}},
        {"C:\\magic", {5, "", 0}},
        {"E:\\top\\c\\Data", {5, "", 0}},
        {"C:\\self", {1921, "", 0}},
        {"C:\\missing\\..\\Data", {0, c + "/Data", 0}},
    };
    for (const auto& k : cases) {
        const Resolved got = Resolve(k.given);
        EXPECT_EQ(got.error, k.expected.error) << k.given;
        EXPECT_EQ(got.where, k.expected.where) << k.given;
        EXPECT_EQ(got.broken, k.expected.broken) << k.given;
    }
    // A delete or rename takes a last part that is a link as itself, wherever it leads, also
    // with a separator after it (the call then finds it no folder); the parts before it are
    // still followed only while they stay inside.
    EXPECT_EQ(Resolve("C:\\out", LastPart::Itself).where, c + "/out");
    EXPECT_EQ(Resolve("C:\\in", LastPart::Itself).where, c + "/in");
    EXPECT_EQ(Resolve("C:\\out\\x", LastPart::Itself).error, 5u);
    EXPECT_EQ(Resolve("C:\\in\\", LastPart::Itself).where, c + "/in/");
    EXPECT_EQ(Resolve("C:\\out\\", LastPart::Itself).where, c + "/out/");
    // Where the kernel has openat2, its resolution stays the one in use.
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    const long probe = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
    if (probe >= 0) ::close(static_cast<int>(probe));
    if (probe >= 0 || errno != ENOSYS) {
        EXPECT_EQ(winfs::detail::ActiveResolver(), GetParam());
    }
    // Every path is refused while the file commands are off.
    ScopedEnv off("NEXAL_SERVER_FILES", "OFF");
    EXPECT_EQ(Resolve("C:\\Data\\a.txt").error, 5u);
    EXPECT_EQ(Resolve("COM1").error, 5u);
}

// The kernel follows 40 links on one path and no more, and so does the walk.
TEST_P(ServerPathTest, FortyLinksAreFollowedAndNoMore) {
    ScopedEnv driveC("NEXAL_DRIVE_C", c_);
    ScopedEnv files("NEXAL_SERVER_FILES", std::nullopt);
    std::string previous = "Data";
    for (int i = 1; i <= 41; ++i) {
        const std::string name = "chain" + std::to_string(i);
        ASSERT_EQ(::symlink(previous.c_str(), (c_ + "/" + name).c_str()), 0);
        previous = name;
    }
    EXPECT_EQ(Resolve("C:\\chain40\\a.txt").where, c_ + "/Data/a.txt");
    EXPECT_EQ(Resolve("C:\\chain41\\a.txt").error, 1921u);
}

// A folder is acted on through the folder that holds it; one that moves out of the way while
// the walk climbs back up from it stops the walk instead of leading wherever it went.
TEST_P(ServerPathTest, AFolderIsReachedThroughTheOneThatHoldsIt) {
    ScopedEnv driveC("NEXAL_DRIVE_C", c_);
    ScopedEnv files("NEXAL_SERVER_FILES", std::nullopt);
    ASSERT_EQ(::mkdir((c_ + "/Data/deep").c_str(), 0700), 0);
    const struct {
        const char* given;
        std::string where;
    } cases[] = {
        {"C:\\Data\\deep", c_ + "/Data/deep"},
        {"C:\\in\\deep", c_ + "/Data/deep"},
        {"C:\\data2\\side\\deep", c_ + "/Data/deep"},
        {"C:\\Data\\deep\\.", c_ + "/Data/deep"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(Resolve(k.given).where, k.where) << k.given;
}

NEXAL_BOTH_RESOLVERS(ServerPathTest);

} // namespace
