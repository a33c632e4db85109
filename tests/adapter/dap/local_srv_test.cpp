#include "adapter/dap/local_srv.h"
#include "dap_test_util.h"
#include "platform/local_socket.h"
#include "support/access_list.h"
#include "support/log_file.h"
#include "support/qt_app.h"
#include "support/stranger.h"
#include "support/temp_dir.h"

#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <memory>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using testsupport::WaitFor;

mode_t ModeOf(const std::string& path, mode_t* type = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    if (type != nullptr) *type = st.st_mode & S_IFMT;
    return st.st_mode & 07777;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// The socket file is its user's alone, in a folder made for it, whatever the umask (the widest,
// and one that would leave both unusable); it carries the channel both ways, takes one client,
// and goes with the server.
TEST(LocalSrvTest, CarriesTheChannelInAFileOnlyItsUserCanReach) {
    for (const mode_t mask : {mode_t(0), mode_t(0777)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        testsupport::QtApp();
        testsupport::TempDir dir;
        const std::string folder = dir.File("made");
        const std::string path = folder + "/dap.sock";
        auto srv = std::make_unique<tLocalSrv>();
        const mode_t umask = ::umask(mask);
        std::string why;
        const bool listening = srv->Listen(path, &why);
        ::umask(umask);
        ASSERT_TRUE(listening) << why;
        mode_t type = 0;
        EXPECT_EQ(ModeOf(folder), 0700u);
        EXPECT_EQ(ModeOf(path, &type), 0600u);
        EXPECT_EQ(type, mode_t(S_IFSOCK));

        QStringList taken;
        testsupport::CollectRequests(srv->Frames(), &taken);
        QLocalSocket client;
        client.connectToServer(QString::fromStdString(path));
        ASSERT_TRUE(client.waitForConnected(5000));
        const QByteArray request = testsupport::Frame(testsupport::RequestJson(1, "initialize"));
        client.write(request);
        ASSERT_TRUE(WaitFor([&] { return !taken.isEmpty(); }));
        EXPECT_EQ(taken, QStringList({"1 initialize"}));
        ASSERT_TRUE(srv->IsConnected());
        srv->Send("answer");
        QByteArray answer;
        ASSERT_TRUE(WaitFor([&] {
            answer += client.readAll();
            return answer.size() >= 6;
        }));
        EXPECT_EQ(answer, "answer");

        QLocalSocket second;
        second.connectToServer(QString::fromStdString(path));
        ASSERT_TRUE(second.waitForConnected(5000));
        second.write(testsupport::Frame(testsupport::RequestJson(2, "threads")));
        EXPECT_TRUE(WaitFor([&] { return second.state() == QLocalSocket::UnconnectedState; }));
        EXPECT_EQ(taken, QStringList({"1 initialize"}));

        srv.reset();
        EXPECT_FALSE(Exists(path));
        EXPECT_TRUE(Exists(folder));
    }
}

// A path an editor can connect to (107 bytes at most) whose name is too long for the adapter's
// own way to it through its folder's descriptor (/proc/self/fd/N/NAME): served all the same,
// made from a thread whose working folder is that folder.
TEST(LocalSrvTest, AWholePathThatFitsIsServedWhateverTheNamesLength) {
    testsupport::QtApp();
    // A short folder leaves the name long enough that no descriptor's way to it fits.
    const std::string folder = "/tmp/nl" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string name(107 - folder.size() - 1, 'n');
    const std::string path = folder + "/" + name;
    ASSERT_EQ(path.size(), 107u);
    ASSERT_GT(std::string("/proc/self/fd/0/").size() + name.size(), 107u);
    {
        tLocalSrv srv;
        std::string why;
        bool refused = true;
        ASSERT_TRUE(srv.Listen(path, &why, &refused)) << why;
        EXPECT_EQ(ModeOf(path), 0600u);
        QStringList taken;
        testsupport::CollectRequests(srv.Frames(), &taken);
        QLocalSocket client;
        client.connectToServer(QString::fromStdString(path));
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write(testsupport::Frame(testsupport::RequestJson(1, "initialize")));
        EXPECT_TRUE(WaitFor([&] { return !taken.isEmpty(); }));
    }
    EXPECT_FALSE(Exists(path));
    ::rmdir(folder.c_str());
}

// A path that others could reach, or that names something else, is refused and left as it was;
// only a socket that nobody listens on any more is replaced.
TEST(LocalSrvTest, RefusesAPathOthersCouldReachAndKeepsWhatIsThere) {
    testsupport::QtApp();
    testsupport::TempDir dir;
    const auto sub = [&](const char* name, mode_t mode) {
        const std::string folder = dir.File(name);
        ::mkdir(folder.c_str(), 0700);
        ::chmod(folder.c_str(), mode);
        return folder;
    };
    const std::string open = sub("open", 0755);
    const std::string enterable = sub("enterable", 0711);
    const std::string own = sub("own", 0700);
    testsupport::WriteFile(own + "/file.sock", "keep me");
    ASSERT_EQ(::symlink((own + "/file.sock").c_str(), (own + "/link.sock").c_str()), 0);
    tLocalSrv live;
    std::string why;
    ASSERT_TRUE(live.Listen(own + "/live.sock", &why)) << why;

    // refused: the path itself is refused (the command line must change), rather than one that
    // passes failing to be used now.
    struct Case {
        std::string path;
        std::string reason;
        bool refused;
    };
    std::vector<Case> cases = {
        {open + "/dap.sock", "the folder " + open + " is open to other users (mode 0755)", true},
        {enterable + "/dap.sock", "is open to other users (mode 0711)", true},
        {own + "/file.sock", own + "/file.sock exists and is not a socket", true},
        {own + "/link.sock", "exists and is not a socket", true},
        {own + "/file.sock/dap.sock", own + "/file.sock is not a folder", true},
        {own + "/live.sock", "another program listens on it", false},
        {own + "/", "the path does not end in a file name", true},
        // Made through the folder's descriptor it would be, but no editor could reach it.
        {own + "/" + std::string(108, 'd') + "/dap.sock",
         "its full path " + own + "/" + std::string(108, 'd') + "/dap.sock has " +
             std::to_string(own.size() + 118) + " bytes, more than the 107",
         true},
        {dir.File("no/such/folder/dap.sock"), "no does not exist", true},
    };
    // 0700 to the eye, but its access list lets another user in (its group bits are the list's
    // mask): that user could replace the socket and be handed the editor's launch.
    const std::string listed = sub("listed", 0700);
    ASSERT_TRUE(testsupport::SetAccessList(listed, {{'u', testsupport::kOwner, 7},
                                                    {'u', testsupport::kStrangerUid, 7},
                                                    {'g', testsupport::kOwner, 0},
                                                    {'m', 0, 7},
                                                    {'o', testsupport::kOwner, 0}}))
        << std::strerror(errno);
    cases.push_back({listed + "/dap.sock",
                     "the folder " + listed +
                         " is open to other users (mode 0770; its access list lets user 65534 in)",
                     true});
    if (testsupport::NoStrangers().empty()) {
        const std::string theirs = sub("theirs", 0700);
        ASSERT_EQ(::chown(theirs.c_str(), testsupport::kStrangerUid, testsupport::kStrangerUid), 0);
        cases.push_back(
            {theirs + "/dap.sock", "the folder " + theirs + " belongs to user 65534", true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        tLocalSrv srv;
        why.clear();
        bool refused = !c.refused;
        EXPECT_FALSE(srv.Listen(c.path, &why, &refused));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(refused, c.refused) << why;
    }
    EXPECT_EQ(testsupport::ReadFile(own + "/file.sock"), "keep me");
    EXPECT_EQ(ModeOf(open), 0755u);
    EXPECT_FALSE(Exists(open + "/dap.sock"));
    EXPECT_FALSE(Exists(listed + "/dap.sock"));
    EXPECT_TRUE(Exists(own + "/link.sock"));
    EXPECT_FALSE(Exists(own + "/" + std::string(108, 'd')));

    // A socket file whose listener has gone (a killed run) is replaced.
    const std::string stale = own + "/stale.sock";
    const int old = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = AddressOf(stale);
    ASSERT_EQ(::bind(old, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(old);
    tLocalSrv srv;
    EXPECT_TRUE(srv.Listen(stale, &why)) << why;
    QLocalSocket client;
    client.connectToServer(QString::fromStdString(stale));
    EXPECT_TRUE(client.waitForConnected(5000));
}

// The socket's folder as named, and where it goes, for the swap below.
std::string gChecked;
std::string gMoved;
std::string gElsewhere;

void SwapFolderForLink() {
    ::rename(gChecked.c_str(), gMoved.c_str());
    ::symlink(gElsewhere.c_str(), gChecked.c_str());
}

// A folder swapped for a link after its check (by whoever could, were it not the user's own) does
// not move the socket: it is made in the folder that was checked, never where the link leads.
TEST(LocalSrvTest, TheSocketIsMadeInTheFolderThatWasChecked) {
    testsupport::QtApp();
    testsupport::TempDir dir;
    gChecked = dir.File("run");
    gMoved = dir.File("moved");
    gElsewhere = dir.File("elsewhere");
    ASSERT_EQ(::mkdir(gChecked.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(gElsewhere.c_str(), 0700), 0);
    tLocalSrv srv;
    std::string why;
    platform::LocalListener::OnFolderOpened(&SwapFolderForLink);
    const bool listening = srv.Listen(gChecked + "/dap.sock", &why);
    platform::LocalListener::OnFolderOpened(nullptr);
    ASSERT_TRUE(listening) << why;
    mode_t type = 0;
    ModeOf(gMoved + "/dap.sock", &type);
    EXPECT_EQ(type, mode_t(S_IFSOCK));
    EXPECT_FALSE(Exists(gElsewhere + "/dap.sock"));
}

// The peer's credentials decide, not only the folder: a process whose effective user is another
// one is closed unread, and the user's own client gets in after it.
TEST(LocalSrvTest, AStrangersConnectionIsClosedUnread) {
    const std::string none = testsupport::NoStrangers();
    if (!none.empty()) GTEST_SKIP() << none;
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());
    testsupport::TempDir dir;
    const std::string path = dir.File("dap.sock");
    tLocalSrv srv;
    std::string why;
    ASSERT_TRUE(srv.Listen(path, &why)) << why;
    QStringList taken;
    testsupport::CollectRequests(srv.Frames(), &taken);

    const sockaddr_un address = AddressOf(path);
    const pid_t child = testsupport::ConnectAsStranger(
        reinterpret_cast<const sockaddr*>(&address), sizeof address,
        testsupport::Frame(testsupport::RequestJson(1, "launch")).toStdString(),
        testsupport::StrangerEnd::WaitForClose, true);
    ASSERT_GT(child, 0);
    int outcome = -2;
    ASSERT_TRUE(WaitFor(
        [&] {
            if (outcome == -2) outcome = testsupport::StrangerOutcome(child, false);
            return outcome != -2;
        },
        10000));
    EXPECT_EQ(outcome, testsupport::kClosedByPeer);
    EXPECT_TRUE(taken.isEmpty());
    EXPECT_FALSE(srv.IsConnected());
    EXPECT_NE(log.Text().find("belongs to user 65534, not to user 0"), std::string::npos);

    QLocalSocket own;
    own.connectToServer(QString::fromStdString(path));
    ASSERT_TRUE(own.waitForConnected(5000));
    const QByteArray mine = testsupport::Frame(testsupport::RequestJson(2, "initialize"));
    own.write(mine);
    ASSERT_TRUE(WaitFor([&] { return !taken.isEmpty(); }));
    EXPECT_EQ(taken, QStringList({"2 initialize"}));
}

} // namespace
