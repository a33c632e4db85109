#include "platform/socket_folder.h"
#include "support/access_list.h"
#include "support/stranger.h"
#include "support/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct stat StatOf(const std::string& path, int fd = -1) {
    struct stat st {};
    if (fd >= 0)
        ::fstat(fd, &st);
    else
        ::stat(path.c_str(), &st);
    return st;
}

// Every folder from "/" down is checked, not only the socket's own: another user's folder, one
// that others may write to without the sticky bit (a group that holds more than the user), or a
// link that another user may change is refused, naming it; a link of the user's in a folder that
// keeps to the rule is followed, and the folders it leads to are checked. What passes is the very
// folder named, reached through its descriptor.
TEST(SocketFolderTest, EveryFolderOnTheWayIsChecked) {
    testsupport::TempDir dir;
    // The temporary folder's own way may pass through a link (TMPDIR): taken as it really is.
    const std::string root = testsupport::RealPath(dir.Path());
    const auto folder = [&](const std::string& name, mode_t mode) {
        const std::string path = root + "/" + name;
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const std::string own = folder("own", 0700);
    folder("own/run", 0700);
    folder("open", 0777);
    folder("open/run", 0700);
    folder("group", 0770);
    folder("group/run", 0700);
    folder("sticky", 01777);
    folder("sticky/run", 0700);
    folder("wide", 0755);
    ASSERT_EQ(::symlink(own.c_str(), (root + "/link").c_str()), 0);
    testsupport::WriteFile(root + "/file", "");
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);

    struct Case {
        std::string folder;
        std::string refusal; // empty: accepted, and the folder is the one named
        bool refused;        // the path itself is refused (not a failing system call)
    };
    std::vector<Case> cases = {
        {own, "", false},
        {own + "/./run/", "", false},
        {own + "/run/..", "", false},
        {root + "/sticky/run", "", false},
        {root + "/made", "", false},
        {root + "/link", "", false},
        {root + "/link/run", "", false},
        {root + "/link/../own", "", false},
        {root + "/open/run",
         "the folder " + root +
             "/open can be written to by other users and has no sticky bit "
             "(mode 0777)",
         true},

        {root + "/wide", "the folder " + root + "/wide is open to other users (mode 0755)", true},
        {root + "/missing/run", "the folder " + root + "/missing does not exist", true},
        {root + "/file/run", root + "/file is not a folder (a file)", true},
        {root + "/file", root + "/file is not a folder (a file)", true},
        {root + "/fifo", root + "/fifo is not a folder (a FIFO)", true},
        {root + "/" + std::string(300, 'n') + "/run",
         "the folder " + root + "/" + std::string(300, 'n') +
             " cannot be opened: File name too long",
         true},
    };
    // Access lists: a user or group one names that may write (through its mask) makes a folder
    // on the way another's, and one that may enter makes the last folder open, whatever the
    // folder's group; one that names only the user or root, or gives no right to write on the
    // way, changes nothing there.
    const auto listed = [&](const std::string& name, unsigned group,
                            const std::vector<testsupport::AclEntry>& named) {
        const std::string path = folder(name, 0700);
        folder(name + "/run", 0700);
        std::vector<testsupport::AclEntry> entries = {{'u', testsupport::kOwner, 7},
                                                      {'g', testsupport::kOwner, group},
                                                      {'o', testsupport::kOwner, 0}};
        unsigned mask = group;
        for (const testsupport::AclEntry& entry : named) {
            entries.push_back(entry);
            mask |= entry.rights;
        }
        entries.push_back({'m', 0, mask});
        EXPECT_TRUE(testsupport::SetAccessList(path, entries))
            << path << ": " << std::strerror(errno);
        return path;
    };
    const uid_t self = ::geteuid();
    const std::string aclUser = listed("acl-user", 0, {{'u', 65534, 7}});
    const std::string aclGroup = listed("acl-group", 0, {{'g', 65534, 7}});
    const std::string aclRead = listed("acl-read", 0, {{'u', 65534, 5}});
    const std::string aclSelf = listed(
        "acl-self", 0,
        self == 0 ? std::vector<testsupport::AclEntry>{{'u', 0, 7}}
                  : std::vector<testsupport::AclEntry>{{'u', self, 7}, {'u', 0, 7}});
    const std::string writes = " can be written to by other users and has no sticky bit";
    cases.push_back({aclUser + "/run",
                     "the folder " + aclUser + writes +
                         " (mode 0770; its access list lets user 65534 write to it); every",
                     true});
    cases.push_back({aclUser,
                     "the folder " + aclUser +
                         " is open to other users (mode 0770; its access list lets user 65534 in)",
                     true});
    cases.push_back({aclGroup + "/run",
                     "the folder " + aclGroup + writes +
                         " (mode 0770; its access list lets group 65534 write to it)",
                     true});
    cases.push_back({aclRead + "/run", "", false});
    cases.push_back({aclRead,
                     "the folder " + aclRead +
                         " is open to other users (mode 0750; its access list lets user 65534 in)",
                     true});
    cases.push_back({aclSelf + "/run", "", false});
    if (::geteuid() == 0) {
        // An access list leaves the owning group as the plain bits are: root's holds root alone.
        const std::string aclOwn = listed("acl-own-group", 7, {{'u', 65534, 5}});
        cases.push_back({aclOwn + "/run", "", false});
        // A group the list names holds others, whoever it is: the user-private allowance is the
        // owning group's alone.
        const std::string aclRoot = listed("acl-root-group", 0, {{'g', 0, 7}});
        cases.push_back({aclRoot + "/run",
                         "the folder " + aclRoot + writes +
                             " (mode 0770; its access list lets group 0 write to it)",
                         true});
    }
    if (::geteuid() == 0) {
        // Root's group holds root alone: its right to write is root's own.
        ASSERT_EQ(::chown((root + "/group").c_str(), 0, 0), 0);
        cases.push_back({root + "/group/run", "", false});
        folder("others", 0770);
        folder("others/run", 0700);
        ASSERT_EQ(::chown((root + "/others").c_str(), 0, 65534), 0);
        cases.push_back({root + "/others/run", "the folder " + root + "/others can be written to",
                         true});
    }
    if (::geteuid() != 0) {
        // Closed to its own owner: only root enters it.
        const std::string closed = folder("closed", 0700);
        ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
        cases.push_back({closed + "/run",
                         "the folder " + closed + "/run cannot be opened: Permission denied",
                         true});
        // The socket's own folder, which its user can reach but not use.
        cases.push_back({folder("unentered", 0600),
                         "the folder " + root + "/unentered cannot be entered by its user (mode "
                                                "0600); the socket needs a folder that only its "
                                                "user can enter (0700)",
                         true});
        cases.push_back({folder("unwritable", 0500),
                         "the folder " + root + "/unwritable cannot be written to by its user",
                         true});
    }
    if (testsupport::NoStrangers().empty()) {
        const std::string theirs = folder("theirs", 0755);
        folder("theirs/run", 0700);
        const std::string their = folder("their-last", 0700);
        ASSERT_EQ(::chown(theirs.c_str(), testsupport::kStrangerUid, testsupport::kStrangerUid), 0);
        ASSERT_EQ(::chown(their.c_str(), testsupport::kStrangerUid, testsupport::kStrangerUid), 0);
        cases.push_back({theirs + "/run", "the folder " + theirs + " belongs to user 65534", true});
        cases.push_back({their, "the folder " + their + " belongs to user 65534", true});
        // Planted where the socket's folder belongs, as a neighbour in /tmp would plant it.
        const std::string planted = root + "/planted";
        testsupport::WriteFile(planted, "");
        ASSERT_EQ(::chown(planted.c_str(), testsupport::kStrangerUid, testsupport::kStrangerUid), 0);
        cases.push_back({planted, planted + " is not a folder (a file of user 65534)", true});
        const std::string theirLink = root + "/their-link";
        ASSERT_EQ(::symlink(own.c_str(), theirLink.c_str()), 0);
        ASSERT_EQ(::lchown(theirLink.c_str(), testsupport::kStrangerUid, testsupport::kStrangerUid),
                  0);
        cases.push_back({theirLink + "/run",
                         "the folder " + theirLink + " is a symbolic link of user 65534", true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string why;
        bool refused = !c.refused;
        const int fd = platform::OpenSocketFolder(c.folder, &why, &refused);
        EXPECT_EQ(refused, c.refused);
        if (c.refusal.empty()) {
            ASSERT_GE(fd, 0) << why;
            const struct stat opened = StatOf("", fd);
            const struct stat named = StatOf(c.folder);
            EXPECT_EQ(opened.st_ino, named.st_ino);
            EXPECT_EQ(opened.st_mode & 07777, 0700u);
            ::close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(why.rfind(c.refusal, 0), 0u) << why;
        }
    }
    // Only the socket's own folder is made, never one above it.
    EXPECT_NE(::access((root + "/missing").c_str(), F_OK), 0);
}

// The socket's own folder, made when it does not exist: 0700 whatever the umask (0777 would leave
// it 0000, which not even its user could open), and said to be made, so that a start that fails
// afterwards removes it; that removal takes the folder only while its name still names it and it
// is empty. A folder that was there already is not said to be made.
TEST(SocketFolderTest, AFolderMadeIs0700AndGoesAgainOnlyWhileItIsTheOneMadeAndEmpty) {
    testsupport::TempDir dir;
    const std::string root = testsupport::RealPath(dir.Path());
    const auto make = [&](const std::string& name) {
        std::string why;
        bool refused = true;
        std::string made;
        const mode_t before = ::umask(0777);
        const int fd = platform::OpenSocketFolder(root + "/" + name, &why, &refused, &made);
        ::umask(before);
        EXPECT_GE(fd, 0) << why;
        EXPECT_FALSE(refused);
        EXPECT_EQ(made, name);
        EXPECT_EQ(StatOf("", fd).st_mode & 07777, 0700u);
        return fd;
    };
    const int empty = make("empty");
    platform::RemoveMadeFolder(empty, "empty");
    EXPECT_NE(::access((root + "/empty").c_str(), F_OK), 0) << "an empty folder made stays";

    const int holding = make("holding");
    testsupport::WriteFile(root + "/holding/kept", "");
    platform::RemoveMadeFolder(holding, "holding");
    EXPECT_EQ(::access((root + "/holding/kept").c_str(), F_OK), 0);

    // Renamed away, with another folder put in its place: neither goes.
    const int moved = make("moved");
    ASSERT_EQ(::rename((root + "/moved").c_str(), (root + "/away").c_str()), 0);
    ASSERT_EQ(::mkdir((root + "/moved").c_str(), 0700), 0);
    platform::RemoveMadeFolder(moved, "moved");
    EXPECT_EQ(::access((root + "/moved").c_str(), F_OK), 0);
    EXPECT_EQ(::access((root + "/away").c_str(), F_OK), 0);
    for (const int fd : {empty, holding, moved})
        ::close(fd);

    std::string why;
    bool refused = true;
    std::string made = "none";
    const int there = platform::OpenSocketFolder(root + "/moved", &why, &refused, &made);
    EXPECT_GE(there, 0) << why;
    EXPECT_EQ(made, "");
    ::close(there);
}

// A socket's folder that must be made and cannot be (its user may not write to the folder that
// would hold it) refuses the path, naming the folder and the system's reason.
TEST(SocketFolderTest, AFolderThatCannotBeMadeRefusesThePath) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may make a folder anywhere: the end-to-end "
                                          "table makes one as another user, and on a read-only "
                                          "file system";
    testsupport::TempDir dir;
    const std::string root = testsupport::RealPath(dir.Path());
    const std::string holder = root + "/holder";
    ASSERT_EQ(::mkdir(holder.c_str(), 0500), 0);
    std::string why;
    bool refused = false;
    std::string made = "none";
    EXPECT_EQ(platform::OpenSocketFolder(holder + "/run", &why, &refused, &made), -1);
    EXPECT_TRUE(refused);
    EXPECT_EQ(made, "");
    EXPECT_EQ(why, "the folder " + holder + "/run cannot be made: Permission denied");
    ::chmod(holder.c_str(), 0700);
}

// A relative path is taken from the working folder's real path: the one the walk then checks,
// whatever link the working folder was entered through.
TEST(SocketFolderTest, ARelativePathStartsAtTheWorkingFoldersRealPath) {
    testsupport::TempDir dir;
    const std::string own = dir.File("own");
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(own.c_str(), dir.File("link").c_str()), 0);
    char* before = ::getcwd(nullptr, 0);
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(::chdir(dir.File("link").c_str()), 0);
    std::string why;
    const std::string relative = platform::AbsoluteSocketPath("run/dap.sock", &why);
    const std::string absolute = platform::AbsoluteSocketPath("/x/dap.sock", &why);
    EXPECT_EQ(::chdir(before), 0);
    std::free(before);
    EXPECT_EQ(relative, testsupport::RealPath(own) + "/run/dap.sock");
    EXPECT_EQ(absolute, "/x/dap.sock");
}

} // namespace
