#include "adapter/dap/channel.h"
#include "adapter/dap/console_cin.h"
#include "adapter/dap/dap_msg.h"
#include "adapter/dap/requests.h"
#include "dap_test_util.h"
#include "qt_print.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using testsupport::WaitFor;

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

using Heard = testsupport::HeardInput;

// A reader of fd, made while the observer is set, wired to the transport as the controller wires
// them.
std::unique_ptr<tConsoleCin> ReaderOf(int fd, tDAPMsg* msg, Heard* heard) {
    tConsoleCin::SetObserver(heard);
    auto cin = std::make_unique<tConsoleCin>(fd);
    tConsoleCin::SetObserver(nullptr); // taken at construction
    DAP::WireInput(cin->Frames(), msg);
    return cin;
}

// Requests reach the main thread whole and in order, their text intact, zero bytes between them
// left out, a request longer than a pipe holds included; the reader ends at the end of input.
TEST(ConsoleCinTest, RequestsTravelFromTheReaderToTheMainThreadIntact) {
    testsupport::QtApp();
    Pipe input;
    tDAPMsg msg;
    const auto cin = ReaderOf(input.ReadEnd(), &msg, nullptr);
    QStringList seen;
    QObject::connect(&msg, &tDAPMsg::RequestReceived, [&](DAP::Request* r) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        if (auto* launch = dynamic_cast<DAP::Requests::LaunchRequest*>(r))
            seen << launch->arguments.program;
        else
            seen << r->command;
    });
    cin->start();
    const QByteArray big(3 * tConsoleCin::kBlockSize / 2, 'x');
    input.Write(QByteArray("\0", 1) +
                testsupport::Frame(testsupport::RequestJson(1, "launch", R"({"program":"JOSÉ"})")));
    input.Write(QByteArray("\0\0", 2) +
                testsupport::Frame(testsupport::RequestJson(2, "evaluate",
                                                            R"({"expression":")" + big + "\"}")));
    input.Write(testsupport::Frame(testsupport::RequestJson(3, "launch", R"({"program":"日本"})")));
    input.CloseWriteEnd();
    ASSERT_TRUE(cin->wait(5000)); // ends at end of input
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, QStringList({QString::fromUtf8("JOSÉ"), "evaluate", QString::fromUtf8("日本")}));
}

// The main thread takes nothing (it waits on a server) while the editor writes more than the
// bound on what waits for it, then a disconnect, then closes its end: the reader reads all of it,
// hears the disconnect and the end of the input, and ends, without the main thread. What came past
// the bound is answered at once as busy; the rest is taken in order once the main thread runs.
TEST(ConsoleCinTest, KeepsReadingPastTheBoundWhileTheMainThreadTakesNothing) {
    testsupport::QtApp();
    const QByteArray pad(1000, 'p');
    QByteArray stream;
    int requests = 0;
    while (stream.size() < DAP::InputFrames::kHeldBytes + 2 * 1024 * 1024) {
        ++requests;
        stream += testsupport::Frame(testsupport::RequestJson(
            requests, "evaluate", R"({"expression":")" + pad + R"(","context":"hover"})"));
    }
    stream += testsupport::Frame(testsupport::RequestJson(requests + 1, "disconnect"));
    testsupport::TempDir dir;
    const std::string path = dir.File("input");
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(stream), stream.size());
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Heard heard;
    tDAPMsg msg;
    int busy = 0;
    msg.SetSink([&](const QByteArray& message) {
        EXPECT_TRUE(message.contains("the adapter is busy")) << message.toStdString();
        ++busy;
    });
    std::vector<qint64> taken;
    QObject::connect(&msg, &tDAPMsg::RequestReceived,
                     [&](DAP::Request* r) { taken.push_back(r->seq); });
    {
        const auto cin = ReaderOf(fd, &msg, &heard);
        cin->start();
        ASSERT_TRUE(cin->wait(20000)) << "the reader ends at the end of input by itself";
        EXPECT_EQ(heard.ends.load(), 1);
        EXPECT_EQ(heard.endings.load(), 1);
        EXPECT_EQ(heard.taken.load(), 0);
        EXPECT_LE(cin->Frames()->HeldBytes(), DAP::InputFrames::kHeldBytes + 2048);
        EXPECT_GT(busy, 0);
        EXPECT_EQ(heard.frames.load() + busy, requests + 1);
        QCoreApplication::processEvents();
    }
    ::close(fd);
    ASSERT_EQ(taken.size(), std::size_t(heard.frames.load()));
    EXPECT_EQ(heard.taken.load(), heard.frames.load());
    EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()));
    EXPECT_EQ(taken.back(), requests + 1) << "the disconnect comes last";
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

// The observer hears, on the reader's own thread, every frame as it is read, whether it is an
// ending request, and the end of the input once (a stop by the destructor is no end of input);
// and on the main thread each frame as it is taken.
TEST(ConsoleCinTest, TheObserverHearsTheFramesAndTheEndBeforeTheMainThread) {
    testsupport::QtApp();
    for (const bool closeInput : {true, false}) {
        SCOPED_TRACE(closeInput ? "input closed" : "reader destroyed");
        Heard heard;
        Pipe input;
        tDAPMsg msg;
        {
            const auto cin = ReaderOf(input.ReadEnd(), &msg, &heard);
            cin->start();
            input.Write(testsupport::Frame(testsupport::RequestJson(1, "initialize")) +
                        testsupport::Frame(testsupport::RequestJson(2, "disconnect")));
            // Nothing runs the main thread's events: the observer hears the frames anyway.
            QElapsedTimer waited;
            waited.start();
            while (heard.frames.load() < 2 && waited.elapsed() < 5000)
                QThread::msleep(5);
            EXPECT_EQ(heard.frames.load(), 2);
            EXPECT_EQ(heard.endings.load(), 1);
            EXPECT_EQ(heard.taken.load(), 0) << "not taken before the main thread runs";
            QCoreApplication::processEvents();
            EXPECT_EQ(heard.taken.load(), 2);
            if (closeInput) {
                input.CloseWriteEnd();
                ASSERT_TRUE(cin->wait(5000));
            }
        }
        EXPECT_EQ(heard.ends.load(), closeInput ? 1 : 0);
    }
}

} // namespace
