#include "adapter/dap/console_cin.h"
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/requests.h"
#include "adapter/dap_test_util.h"
#include "adapter/qt_print.h"
#include "support/qt_app.h"

#include <QElapsedTimer>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~Pipe() {
        CloseWriteEnd();
        ::close(fds_[0]);
    }
    int ReadEnd() const { return fds_[0]; }
    void Write(const QByteArray& bytes) {
        ASSERT_EQ(::write(fds_[1], bytes.constData(), size_t(bytes.size())), bytes.size());
    }
    void CloseWriteEnd() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

TEST(ConsoleCinTest, HandsOnEveryNonZeroByteAndEndsAtEndOfInput) {
    testsupport::QtApp();
    Pipe input;
    input.Write(QByteArray("a\0\xE9\xFF", 4));
    input.CloseWriteEnd();

    QObject receiver; // lives on the main thread: the bytes arrive queued
    std::vector<int> bytes;
    tConsoleCin cin(input.ReadEnd());
    QObject::connect(&cin, &tConsoleCin::messageReady, &receiver,
                     [&](int b) { bytes.push_back(b); });
    cin.start();
    ASSERT_TRUE(cin.wait(5000)); // ends at end of input
    QCoreApplication::processEvents();
    // Signed bytes: the receiver takes the low 8 bits.
    EXPECT_EQ(bytes, (std::vector<int>{'a', -23, -1}));
}

TEST(ConsoleCinTest, DestroyingItStopsAThreadWaitingForInput) {
    testsupport::QtApp();
    Pipe input; // stays open and empty
    QElapsedTimer timer;
    timer.start();
    {
        tConsoleCin cin(input.ReadEnd());
        cin.start();
        QThread::msleep(50);
        EXPECT_TRUE(cin.isRunning());
    }
    EXPECT_LT(timer.elapsed(), 2000);
}

// The wiring the controller builds at start-up: the reader's signal to the framer, whose
// requests reach the main thread with their text intact.
TEST(ConsoleCinTest, RequestsTravelFromTheReaderToTheFramer) {
    testsupport::QtApp();
    Pipe input;
    tDAPMsg msg;
    tConsoleCin cin(input.ReadEnd());
    QObject::connect(&cin, &tConsoleCin::messageReady, &msg, &tDAPMsg::ReceiveChar);
    QStringList programs;
    QObject::connect(&msg, &tDAPMsg::RequestReceived, [&](DAP::Request* r) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        programs << static_cast<DAP::Requests::LaunchRequest*>(r)->arguments.program;
    });
    cin.start();
    input.Write(testsupport::Frame(testsupport::RequestJson(1, "launch", R"({"program":"JOSÉ"})")));
    input.Write(testsupport::Frame(testsupport::RequestJson(2, "launch", R"({"program":"日本"})")));
    input.CloseWriteEnd();
    ASSERT_TRUE(cin.wait(5000)); // ends at end of input
    QCoreApplication::processEvents();
    EXPECT_EQ(programs, QStringList({QString::fromUtf8("JOSÉ"), QString::fromUtf8("日本")}));
}

} // namespace
