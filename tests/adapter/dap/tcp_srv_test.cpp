#include "adapter/dap/dap_msg.h"
#include "adapter/dap/tcp_srv.h"
#include "dap_test_util.h"
#include "qt_print.h"
#include "support/log_file.h"
#include "support/qt_app.h"
#include "support/stdout_capture.h"
#include "support/stranger.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::WaitFor;

sockaddr_in Loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

TEST(TcpSrvTest, OneLoopbackClientCarriesTheChannelBothWays) {
    testsupport::QtApp();
    tTcpSrv srv;
    ASSERT_TRUE(srv.startSocketSrv(0));
    const quint16 port = srv.ServerPort();
    tDAPMsg msg(&srv);
    QObject::connect(&srv, &tTcpSrv::messageReady, &msg, &tDAPMsg::ReceiveBytes);
    QStringList commands;
    QObject::connect(&msg, &tDAPMsg::RequestReceived,
                     [&](DAP::Request* r) { commands << r->command; });

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(WaitFor([&] { return srv.IsConnected(); }));

    client.write(testsupport::Frame(testsupport::RequestJson(1, "initialize")));
    ASSERT_TRUE(WaitFor([&] { return !commands.isEmpty(); }));
    EXPECT_EQ(commands, QStringList({"initialize"}));

    testsupport::StdoutCapture out;
    msg.SendMessage(QJsonObject{{"text", QString::fromUtf8("é")}});
    QByteArray received;
    ASSERT_TRUE(WaitFor([&] {
        received += client.readAll();
        return received.size() >= 43;
    }));
    EXPECT_EQ(received, "Content-Length: 21\r\n\r\n" + QByteArray(R"({"seq":1,"text":"é"})"));
    EXPECT_EQ(out.Text(), "");

    // Nobody else gets in, and nobody can take the port: the listener stays, and closes every
    // later connection unread.
    QTcpServer squatter;
    EXPECT_FALSE(squatter.listen(QHostAddress::LocalHost, port));
    if (srv.Addresses().size() == 2) {
        EXPECT_FALSE(squatter.listen(QHostAddress::LocalHostIPv6, port));
    }
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(second.waitForConnected(5000));
    second.write(testsupport::Frame(testsupport::RequestJson(7, "threads")));
    EXPECT_TRUE(WaitFor([&] { return second.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(commands, QStringList({"initialize"}));
    EXPECT_TRUE(srv.IsConnected());

    // Once the client has gone, the messages go to standard output again.
    QSignalSpy gone(&srv, &tTcpSrv::clientGone);
    client.disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return !srv.IsConnected(); }));
    EXPECT_EQ(gone.count(), 1);
    msg.SendMessage(QJsonObject{{"a", 1}});
    EXPECT_EQ(out.Text(), "Content-Length: 15\r\n\r\n{\"a\":1,\"seq\":2}");
    // The port is still held.
    EXPECT_FALSE(squatter.listen(QHostAddress::LocalHost, port));
}

// Another user's connection is closed before a byte of it is read, whether its socket is still
// held (the table names its owner) or already closed when it is accepted (the table then shows
// uid 0 for it, which must not pass for root); the adapter's own user still gets in after it.
TEST(TcpSrvTest, AnotherUsersConnectionIsClosedUnread) {
    const std::string none = testsupport::NoStrangers();
    if (!none.empty()) GTEST_SKIP() << none;
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());

    struct Case {
        testsupport::StrangerEnd end;
        const char* logged;
    };
    const Case cases[] = {
        {testsupport::StrangerEnd::WaitForClose, "belongs to user 65534, not to user 0"},
        {testsupport::StrangerEnd::CloseAtOnce, "no longer held by any process"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        tTcpSrv srv;
        ASSERT_TRUE(srv.startSocketSrv(0));
        QByteArray taken;
        QObject::connect(&srv, &tTcpSrv::messageReady, [&](const QByteArray& b) { taken += b; });
        const sockaddr_in address = Loopback(srv.ServerPort());
        const QByteArray stranger = testsupport::Frame(testsupport::RequestJson(1, "launch"));
        const pid_t child =
            testsupport::ConnectAsStranger(reinterpret_cast<const sockaddr*>(&address),
                                           sizeof address, stranger.toStdString(), c.end);
        ASSERT_GT(child, 0);
        int outcome = -2;
        if (c.end == testsupport::StrangerEnd::CloseAtOnce) {
            // Gone before the adapter's event loop accepts it.
            outcome = testsupport::StrangerOutcome(child, true);
            EXPECT_EQ(outcome, testsupport::kWrote);
        } else {
            ASSERT_TRUE(WaitFor(
                [&] {
                    if (outcome == -2) outcome = testsupport::StrangerOutcome(child, false);
                    return outcome != -2;
                },
                10000));
            EXPECT_EQ(outcome, testsupport::kClosedByPeer);
        }
        // The stranger's connection came first; ours is taken after it.
        QTcpSocket own;
        own.connectToHost(QHostAddress::LocalHost, srv.ServerPort());
        ASSERT_TRUE(own.waitForConnected(5000));
        const QByteArray mine = testsupport::Frame(testsupport::RequestJson(2, "initialize"));
        own.write(mine);
        ASSERT_TRUE(WaitFor([&] { return taken.size() >= mine.size(); }));
        EXPECT_EQ(taken, mine);
        EXPECT_NE(log.Text().find(c.logged), std::string::npos);
    }
    EXPECT_NE(log.Text().find("Refused a DAP connection: the connection from "
                              "127.0.0.1:"),
              std::string::npos);
}

// A neighbour who connects without end cannot fill the disk through the log: the first
// refusals are logged one by one, then one in a thousand, with the count.
TEST(TcpSrvTest, RefusalsCannotFillTheLog) {
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());
    tTcpSrv srv;
    ASSERT_TRUE(srv.startSocketSrv(0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, srv.ServerPort());
    ASSERT_TRUE(client.waitForConnected(5000));
    ASSERT_TRUE(WaitFor([&] { return srv.IsConnected(); }));
    const sockaddr_in address = Loopback(srv.ServerPort());
    for (int i = 0; i < 1010; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        char byte;
        ASSERT_TRUE(WaitFor([&] { return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0; }));
        ::close(fd);
    }
    const std::string text = log.Text();
    std::size_t lines = 0;
    for (std::size_t at = text.find("Refused the DAP connection"); at != std::string::npos;
         at = text.find("Refused the DAP connection", at + 1))
        ++lines;
    EXPECT_EQ(lines, 21u);
    EXPECT_NE(text.find("(20 refused so far)"), std::string::npos);
    EXPECT_NE(text.find("(1000 refused so far)"), std::string::npos);
    EXPECT_EQ(text.find("(21 refused so far)"), std::string::npos);
}

// A client that writes requests and never reads what they answer: the adapter stops reading it
// once a few MiB wait to go out, instead of holding all of it, and takes the rest once the client
// reads again. The stand-in session answers each block with twice its size.
TEST(TcpSrvTest, AClientThatDoesNotReadIsNotReadFrom) {
    constexpr int kAnswerFactor = 2;
    testsupport::QtApp();
    tTcpSrv srv;
    ASSERT_TRUE(srv.startSocketSrv(0));
    qint64 taken = 0;
    qint64 mostQueued = 0;
    QObject::connect(&srv, &tTcpSrv::messageReady, [&](const QByteArray& block) {
        taken += block.size();
        srv.Send(QByteArray(block.size() * kAnswerFactor, 'r'));
        mostQueued = std::max(mostQueued, srv.QueuedBytes());
    });

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in address = Loopback(srv.ServerPort());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    const qint64 total = 24 * 1024 * 1024;
    const std::string chunk(64 * 1024, 'q');
    qint64 sent = 0;
    // Writes what the socket takes, without reading, until the adapter stops taking more.
    const auto sendSome = [&] {
        while (sent < total) {
            const ssize_t n =
                ::send(fd, chunk.data(), size_t(std::min<qint64>(chunk.size(), total - sent)),
                       MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
    };
    qint64 lastTaken = -1;
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(WaitFor(
        [&] {
            sendSome();
            if (taken != lastTaken) {
                lastTaken = taken;
                still.restart();
            }
            return srv.IsReadingPaused() && still.elapsed() > 500;
        },
        30000));
    EXPECT_LT(sent, total) << "the client's writes were all taken";
    EXPECT_LT(taken, total / 2);
    // One block's answer past the bound at most.
    EXPECT_LE(mostQueued, tSocketSrv::kPauseAbove + kAnswerFactor * tSocketSrv::kReadBufferSize);
    EXPECT_LE(srv.QueuedBytes(),
              tSocketSrv::kPauseAbove + kAnswerFactor * tSocketSrv::kReadBufferSize);

    // The client reads again: everything it wrote is taken, and all of the answers arrive.
    qint64 answers = 0;
    std::string sink(256 * 1024, '\0');
    ASSERT_TRUE(WaitFor(
        [&] {
            sendSome();
            ssize_t n;
            while ((n = ::recv(fd, sink.data(), sink.size(), 0)) > 0)
                answers += n;
            return taken == total && answers == kAnswerFactor * total;
        },
        60000))
        << "taken " << taken << ", answers " << answers;
    EXPECT_FALSE(srv.IsReadingPaused());
    ::close(fd);
}

TEST(TcpSrvTest, ListensOnLoopbackOnly) {
    testsupport::QtApp();
    tTcpSrv srv;
    ASSERT_TRUE(srv.startSocketSrv(0));
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback()) continue;
        QTcpSocket outsider;
        outsider.connectToHost(address, srv.ServerPort());
        EXPECT_FALSE(outsider.waitForConnected(2000)) << address.toString().toStdString();
    }
    EXPECT_FALSE(srv.IsConnected());
}

// The port is held on both loopback addresses or not at all: whichever of them is taken, the
// adapter gives up after a few tries and names it.
TEST(TcpSrvTest, ATakenPortGivesUpAfterAFewTriesNamingTheAddress) {
    testsupport::QtApp();
    struct Case {
        QHostAddress address;
        const char* named;
    };
    const Case cases[] = {{QHostAddress(QHostAddress::LocalHost), "127.0.0.1:"},
                          {QHostAddress(QHostAddress::LocalHostIPv6), "[::1]:"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        QTcpServer squatter;
        if (!squatter.listen(c.address, 0)) {
            ASSERT_EQ(c.address, QHostAddress(QHostAddress::LocalHostIPv6)) << "no IPv4 loopback";
            continue;
        }
        tTcpSrv srv;
        QElapsedTimer timer;
        timer.start();
        std::string why;
        EXPECT_FALSE(srv.startSocketSrv(squatter.serverPort(), &why));
        EXPECT_LT(timer.elapsed(), 5000);
        EXPECT_EQ(
            why.rfind(c.named + std::to_string(squatter.serverPort()) + ": Address already in use",
                      0),
            0u)
            << why;
    }
}

} // namespace
