#include "adapter/dap/dap_msg.h"
#include "adapter/dap/tcp_srv.h"
#include "dap_test_util.h"
#include "qt_print.h"
#include "support/qt_app.h"
#include "support/stdout_capture.h"

#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

using testsupport::WaitFor;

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

    // The server stopped listening when it took its client: nobody else gets in.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(second.waitForConnected(2000));

    // Once the client has gone, the messages go to standard output again.
    QSignalSpy gone(&srv, &tTcpSrv::clientGone);
    client.disconnectFromHost();
    ASSERT_TRUE(WaitFor([&] { return !srv.IsConnected(); }));
    EXPECT_EQ(gone.count(), 1);
    msg.SendMessage(QJsonObject{{"a", 1}});
    EXPECT_EQ(out.Text(), "Content-Length: 15\r\n\r\n{\"a\":1,\"seq\":2}");
}

TEST(TcpSrvTest, ListensOnLoopbackOnly) {
    testsupport::QtApp();
    tTcpSrv srv;
    ASSERT_TRUE(srv.startSocketSrv(0));
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol) continue;
        QTcpSocket outsider;
        outsider.connectToHost(address, srv.ServerPort());
        EXPECT_FALSE(outsider.waitForConnected(2000)) << address.toString().toStdString();
    }
    EXPECT_FALSE(srv.IsConnected());
}

TEST(TcpSrvTest, ATakenPortGivesUpAfterAFewTries) {
    testsupport::QtApp();
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    tTcpSrv srv;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(srv.startSocketSrv(squatter.serverPort()));
    EXPECT_LT(timer.elapsed(), 5000);
}

} // namespace
