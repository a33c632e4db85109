#include "adapter/dap/channel.h"
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/refusal_log.h"
#include "adapter/dap/socket_callers.h"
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
#include <QThread>
#include <atomic>
#include <mutex>
#include <vector>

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
    DAP::WireInput(srv.Frames(), &msg);
    QStringList commands;
    QObject::connect(&msg, &tDAPMsg::RequestReceived,
                     [&](DAP::Request* r) { commands << r->command; });

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(client.waitForConnected(5000));
    // Nobody is the client before its first header has come.
    QCoreApplication::processEvents();
    EXPECT_FALSE(srv.IsConnected());

    client.write(testsupport::Frame(testsupport::RequestJson(1, "initialize")));
    ASSERT_TRUE(WaitFor([&] { return !commands.isEmpty(); }));
    EXPECT_TRUE(srv.IsConnected());
    EXPECT_EQ(commands, QStringList({"initialize"}));

    testsupport::StdoutCapture out;
    msg.SendMessage(QJsonObject{{"text", QString::fromUtf8("é")}});
    QByteArray received;
    ASSERT_TRUE(WaitFor([&] {
        received += client.readAll();
        return received.size() >= 43;
    }));
    EXPECT_EQ(received, "Content-Length: 21\r\n\r\n" + QByteArray(R"({"seq":1,"text":"é"})"));
    ASSERT_TRUE(msg.Flush());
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
    ASSERT_TRUE(msg.Flush());
    EXPECT_EQ(out.Text(), "Content-Length: 15\r\n\r\n{\"a\":1,\"seq\":2}");
    // The port is still held.
    EXPECT_FALSE(squatter.listen(QHostAddress::LocalHost, port));
}

// Another user's connection is closed before a byte of it is read, whether its socket is still
// held (the table names its owner) or closed at once (the listener's thread may take it before or
// after its close; once closed the table shows uid 0 for it, which must not pass for root: the
// socket table's own test holds that case still); the adapter's own user still gets in after it.
TEST(TcpSrvTest, AnotherUsersConnectionIsClosedUnread) {
    const std::string none = testsupport::NoStrangers();
    if (!none.empty()) GTEST_SKIP() << none;
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());

    struct Case {
        testsupport::StrangerEnd end;
        const char* logged;
        const char* orLogged; // the other refusal a race between the two ends may give
    };
    const Case cases[] = {
        {testsupport::StrangerEnd::WaitForClose, "belongs to user 65534, not to user 0",
         "belongs to user 65534, not to user 0"},
        {testsupport::StrangerEnd::CloseAtOnce, "no longer held by any process",
         "belongs to user 65534, not to user 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        // What this case logs, apart from the cases before it.
        const std::size_t logged = log.Text().size();
        tTcpSrv srv;
        ASSERT_TRUE(srv.startSocketSrv(0));
        QStringList taken;
        testsupport::CollectRequests(srv.Frames(), &taken);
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
        ASSERT_TRUE(WaitFor([&] { return !taken.isEmpty(); }));
        EXPECT_EQ(taken, QStringList({"2 initialize"}));
        const std::string text = log.Text().substr(logged);
        EXPECT_TRUE(text.find(c.logged) != std::string::npos ||
                    text.find(c.orLogged) != std::string::npos)
            << text;
    }
    EXPECT_NE(log.Text().find("Refused a DAP connection: the connection from "
                              "127.0.0.1:"),
              std::string::npos);
}

// A neighbour who connects without end cannot fill the disk through the log: the first
// refusals are logged one by one, then a line a minute at most, and the rest in one line when
// the listener goes.
TEST(TcpSrvTest, RefusalsCannotFillTheLog) {
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());
    {
        tTcpSrv srv;
        ASSERT_TRUE(srv.startSocketSrv(0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, srv.ServerPort());
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write(testsupport::Frame(testsupport::RequestJson(1, "initialize")));
        ASSERT_TRUE(WaitFor([&] { return srv.IsConnected(); }));
        const sockaddr_in address = Loopback(srv.ServerPort());
        for (int i = 0; i < 1010; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address),
                      0);
            char byte;
            ASSERT_TRUE(WaitFor([&] { return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0; }));
            ::close(fd);
        }
    }
    const std::string text = log.Text();
    std::size_t lines = 0;
    for (std::size_t at = text.find("Refused the DAP connection"); at != std::string::npos;
         at = text.find("Refused the DAP connection", at + 1))
        ++lines;
    EXPECT_EQ(lines, std::size_t(DAP::RefusalLog::kOneByOne));
    EXPECT_NE(text.find("the adapter has its client already (10 refused so far)"),
              std::string::npos);
    EXPECT_NE(text.find("1000 more DAP connections were refused since the last line (1010 "
                        "refused in all)"),
              std::string::npos);
}

// A client that writes requests and never reads what they answer: once a few MiB wait to go out
// to it, the adapter takes none of its requests, instead of holding all of their answers, but it
// still reads it to its last byte (its ending request, its leaving, would be seen), and what
// comes past the bound on what waits for the main thread is answered at once. Once it reads again
// the rest is taken. The stand-in session answers each frame with twice its size; nothing the
// client sent is lost.
TEST(TcpSrvTest, AClientThatDoesNotReadIsStillReadFrom) {
    constexpr int kAnswerFactor = 2;
    testsupport::QtApp();
    testsupport::HeardInput heard;
    tTcpSrv srv;
    srv.SetObserver(&heard);
    ASSERT_TRUE(srv.startSocketSrv(0));
    // Requests of 64 KiB each, header included.
    const std::string header = "Content-Length: 65511\r\n\r\n";
    const std::string head = R"({"type":"request","seq":1,"command":"threads","arguments":{"p":")";
    const std::string chunk =
        header + head + std::string(65536 - header.size() - head.size() - 3, 'q') + "\"}}";
    ASSERT_EQ(chunk.size(), 65536u);
    const qint64 frames = 384;
    const qint64 total = frames * qint64(chunk.size());
    const qint64 answer = kAnswerFactor * qint64(chunk.size());
    qint64 taken = 0;
    std::atomic<qint64> turnedAway{0};
    qint64 mostQueued = 0;
    QObject::connect(srv.Frames(), &DAP::InputFrames::received, [&](const DAP::Received& piece) {
        EXPECT_EQ(piece.size, 65511);
        ++taken;
        srv.Send(QByteArray(int(answer), 'r'));
        mostQueued = std::max(mostQueued, srv.QueuedBytes());
    });
    srv.Frames()->SetTurnAway([&](const DAP::Received&, qint64) {
        ++turnedAway;
        return true;
    });

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in address = Loopback(srv.ServerPort());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    qint64 sent = 0;
    // Writes what the socket takes, without reading.
    const auto sendSome = [&] {
        while (sent < total) {
            const std::size_t at = std::size_t(sent % qint64(chunk.size()));
            const ssize_t n = ::send(fd, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += n;
        }
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            sendSome();
            return sent == total && heard.frames + turnedAway == frames;
        },
        30000))
        << "sent " << sent << " of " << total << ", held " << heard.frames << ", turned away "
        << turnedAway;
    EXPECT_TRUE(srv.IsTakingPaused());
    EXPECT_LT(taken, frames / 2);
    EXPECT_GT(turnedAway, 0);
    // One frame's answer past the bound at most.
    EXPECT_LE(mostQueued, DAP::OutputPause::kPauseAbove + answer);
    EXPECT_LE(srv.QueuedBytes(), DAP::OutputPause::kPauseAbove + answer);
    EXPECT_LE(srv.Frames()->HeldBytes(), DAP::InputFrames::kHeldBytes + 2 * 65536);

    // The client reads again: everything it wrote is taken or turned away, and all of the
    // answers arrive.
    qint64 answers = 0;
    std::string sink(256 * 1024, '\0');
    ASSERT_TRUE(WaitFor(
        [&] {
            ssize_t n;
            while ((n = ::recv(fd, sink.data(), sink.size(), 0)) > 0)
                answers += n;
            return taken + turnedAway == frames && answers == taken * answer;
        },
        60000))
        << "taken " << taken << ", turned away " << turnedAway << ", answers " << answers;
    EXPECT_FALSE(srv.IsTakingPaused());
    ::close(fd);
}

// A raw connection to the port, as any program of the user's makes one.
int Connect(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the adapter closes the connection, without a byte back, within ms.
bool ClosedWithoutAnswer(int fd, int ms = 5000) {
    bool answered = false;
    const bool closed = WaitFor(
        [&] {
            char byte;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n > 0) answered = true;
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        ms);
    return closed && !answered;
}

bool Send(int fd, const QByteArray& bytes) {
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
}

// What a web page in the user's browser sends with fetch('http://127.0.0.1:P', {method: 'POST',
// mode: 'no-cors', body}), and other starts that are no DAP header: each is closed before a byte
// of it is served, and the editor that comes after them is served.
TEST(TcpSrvTest, AConnectionThatDoesNotSpeakDapIsRefusedAndTheEditorIsServedAfterIt) {
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());
    tTcpSrv srv;
    ASSERT_TRUE(srv.startSocketSrv(0));
    const quint16 port = srv.ServerPort();
    QStringList taken;
    testsupport::CollectRequests(srv.Frames(), &taken);

    const QByteArray frames = testsupport::Frame(testsupport::RequestJson(1, "initialize")) +
                              testsupport::Frame(testsupport::RequestJson(2, "launch"));
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"a web page's POST",
         "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
             "\r\nOrigin: https://example.com\r\nContent-Type: text/plain;charset=UTF-8\r\n"
             "Content-Length: " +
             QByteArray::number(frames.size()) + "\r\n\r\n" + frames,
         R"(the header line "POST / HTTP/1.1", which is not a DAP header)"},
        {"another method", "OPTIONS * HTTP/1.1\r\n\r\n", R"("OPTIONS * HTTP/1.1")"},
        {"a Host header first", "Host: localhost\r\n" + frames, R"("Host: localhost")"},
        {"an Origin header after Content-Length",
         "Content-Length: 2\r\nOrigin: null\r\n\r\n{}", R"("Origin: null")"},
        // A zero byte never belongs to a frame: the framer drops it as it comes.
        {"a TLS hello", QByteArray("\x16\x03\x01\x02\x00\x01", 6), R"("\x16\x03\x01\x02\x01")"},
    };
    // One that says nothing holds nobody up meanwhile.
    const int silent = Connect(port);
    ASSERT_GE(silent, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = Connect(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(Send(fd, c.bytes));
        EXPECT_TRUE(ClosedWithoutAnswer(fd));
        ::close(fd);
        EXPECT_FALSE(srv.IsConnected());
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    }
    EXPECT_TRUE(taken.isEmpty()) << taken.join(", ").toStdString();
    EXPECT_NE(log.Text().find("Refused the DAP connection from 127.0.0.1:"), std::string::npos);

    QTcpSocket editor;
    editor.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(editor.waitForConnected(5000));
    editor.write(frames);
    ASSERT_TRUE(WaitFor([&] { return taken.size() >= 2; }));
    EXPECT_EQ(taken, QStringList({"1 initialize", "2 launch"}));
    EXPECT_TRUE(srv.IsConnected());
    // The one that said nothing is closed now: the adapter has its client.
    EXPECT_TRUE(ClosedWithoutAnswer(silent));
    ::close(silent);
}

// A connection that sends nothing is closed after the header wait; and however many say nothing,
// at most a few wait at once (a newer one closes the oldest), and the editor still gets in.
TEST(TcpSrvTest, ConnectionsThatSayNothingHoldNobodyUp) {
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());
    tTcpSrv srv;
    ASSERT_TRUE(srv.startSocketSrv(0));
    const quint16 port = srv.ServerPort();
    srv.SetHeaderWait(std::chrono::milliseconds(300));
    const int late = Connect(port);
    ASSERT_GE(late, 0);
    EXPECT_TRUE(ClosedWithoutAnswer(late, 3000));
    ::close(late);
    EXPECT_NE(log.Text().find("it sent no DAP header within 300 ms"), std::string::npos)
        << log.Text();

    srv.SetHeaderWait(std::chrono::seconds(60));
    std::vector<int> silent;
    for (int i = 0; i < tSocketCallers::kMostWaiting + 2; ++i) {
        silent.push_back(Connect(port));
        ASSERT_GE(silent.back(), 0);
    }
    EXPECT_TRUE(ClosedWithoutAnswer(silent[0]));
    EXPECT_TRUE(ClosedWithoutAnswer(silent[1]));
    EXPECT_NE(log.Text().find("8 newer connections came while it had sent no DAP header"),
              std::string::npos);
    QStringList taken;
    testsupport::CollectRequests(srv.Frames(), &taken);
    const int editor = Connect(port);
    const QByteArray frame = testsupport::Frame(testsupport::RequestJson(1, "initialize"));
    ASSERT_TRUE(Send(editor, frame));
    ASSERT_TRUE(WaitFor([&] { return taken == QStringList({"1 initialize"}); }));
    for (const int fd : silent) {
        EXPECT_TRUE(ClosedWithoutAnswer(fd));
        ::close(fd);
    }
    ::close(editor);
}

// Connections that came together are accepted together, before any of them is read: an editor
// whose frame is in its socket already is not pushed out by the most silent ones that may wait,
// come right behind it.
TEST(TcpSrvTest, SilentConnectionsRightBehindTheEditorDoNotPushItOut) {
    testsupport::QtApp();
    tTcpSrv srv;
    ASSERT_TRUE(srv.startSocketSrv(0));
    const quint16 port = srv.ServerPort();
    srv.SetHeaderWait(std::chrono::seconds(60));
    QStringList taken;
    testsupport::CollectRequests(srv.Frames(), &taken);
    const int editor = Connect(port);
    ASSERT_GE(editor, 0);
    const QByteArray frame = testsupport::Frame(testsupport::RequestJson(1, "initialize"));
    ASSERT_TRUE(Send(editor, frame));
    std::vector<int> silent;
    for (int i = 0; i < tSocketCallers::kMostWaiting; ++i) {
        silent.push_back(Connect(port));
        ASSERT_GE(silent.back(), 0);
    }
    // The adapter runs only now, and finds them all waiting.
    ASSERT_TRUE(WaitFor([&] { return taken == QStringList({"1 initialize"}); }))
        << taken.join(", ").toStdString();
    EXPECT_TRUE(srv.IsConnected());
    for (const int fd : silent) {
        EXPECT_TRUE(ClosedWithoutAnswer(fd));
        ::close(fd);
    }
    ::close(editor);
}

// The client's socket is read on a thread of its own: while the main thread runs nothing (it
// waits on a server), the client's frames are read all the same and an ending request is heard,
// and taken once the main thread runs again. A later header that is no DAP one closes the client.
TEST(TcpSrvTest, TheClientIsReadWhileTheMainThreadIsStuckAndClosedWhenItStopsSpeakingDap) {
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());
    testsupport::HeardInput heard;
    tTcpSrv srv;
    srv.SetObserver(&heard);
    ASSERT_TRUE(srv.startSocketSrv(0));
    QStringList taken;
    testsupport::CollectRequests(srv.Frames(), &taken);
    QSignalSpy gone(&srv, &tTcpSrv::clientGone);
    const int fd = Connect(srv.ServerPort());
    ASSERT_TRUE(Send(fd, testsupport::Frame(testsupport::RequestJson(1, "initialize"))));
    ASSERT_TRUE(WaitFor([&] { return taken == QStringList({"1 initialize"}); }));
    EXPECT_EQ(heard.taken.load(), 1);

    ASSERT_TRUE(Send(fd, testsupport::Frame(testsupport::RequestJson(2, "disconnect"))));
    QElapsedTimer waited;
    waited.start();
    while (heard.endings.load() == 0 && waited.elapsed() < 5000)
        QThread::msleep(5);
    EXPECT_EQ(heard.endings.load(), 1) << "read while the main thread runs nothing";
    EXPECT_EQ(heard.frames.load(), 2);
    EXPECT_EQ(heard.taken.load(), 1);
    EXPECT_EQ(taken, QStringList({"1 initialize"}));
    ASSERT_TRUE(WaitFor([&] { return taken.size() == 2; }));
    EXPECT_EQ(taken, QStringList({"1 initialize", "2 disconnect"}));
    EXPECT_EQ(heard.taken.load(), 2);

    ASSERT_TRUE(Send(fd, "Content-Length: 2\r\nHost: 127.0.0.1\r\n\r\n{}"));
    EXPECT_TRUE(ClosedWithoutAnswer(fd));
    EXPECT_EQ(gone.count(), 1);
    EXPECT_FALSE(srv.IsConnected());
    EXPECT_EQ(taken.size(), 2);
    // Past the first header block the refused bytes are counted, not quoted: they may be a body's.
    EXPECT_NE(log.Text().find("it no longer speaks DAP (the header line (15 bytes, not shown)"),
              std::string::npos)
        << log.Text();
    EXPECT_EQ(log.Text().find("Host: 127.0.0.1"), std::string::npos) << log.Text();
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
