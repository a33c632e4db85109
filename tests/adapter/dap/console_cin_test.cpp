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
#include <mutex>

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

TEST(ConsoleCinTest, HandsOnEveryNonZeroByteAndEndsAtEndOfInput) {
    testsupport::QtApp();
    Pipe input;
    QObject receiver; // lives on the main thread: the blocks arrive queued
    QByteArray bytes;
    int blocks = 0;
    tConsoleCin cin(input.ReadEnd());
    QObject::connect(&cin, &tConsoleCin::messageReady, &receiver, [&](const QByteArray& block) {
        EXPECT_FALSE(block.isEmpty());
        EXPECT_LE(block.size(), tConsoleCin::kBlockSize);
        bytes += block;
        ++blocks;
    });
    cin.start();
    // More than the pipe holds: the reader takes it while it is written.
    input.Write(QByteArray("a\0\xE9\xFF\0", 5));
    input.Write(QByteArray(3 * tConsoleCin::kBlockSize / 2, 'x'));
    input.CloseWriteEnd();
    ASSERT_TRUE(cin.wait(5000)); // ends at end of input
    QCoreApplication::processEvents();
    EXPECT_EQ(bytes, "a\xE9\xFF" + QByteArray(3 * tConsoleCin::kBlockSize / 2, 'x'));
    EXPECT_GE(blocks, 2);
}

// The main thread does not take the blocks for a while: the reader stops once a bounded number
// of them wait, instead of reading the whole input into memory.
TEST(ConsoleCinTest, StopsReadingWhileTooManyBlocksWait) {
    testsupport::QtApp();
    const int total = (tConsoleCin::kBlocksInFlight + 16) * tConsoleCin::kBlockSize;
    testsupport::TempDir dir;
    const std::string path = dir.File("input");
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(total, 'x')), total);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); // never blocks: always readable
    ASSERT_GE(fd, 0);
    QObject receiver;
    qint64 taken = 0;
    qint64 mostAhead = 0;
    {
        tConsoleCin cin(fd);
        QObject::connect(&cin, &tConsoleCin::messageReady, &receiver, [&](const QByteArray& block) {
            taken += block.size();
            // What the reader took from the file and nobody has taken from it.
            const qint64 read = ::lseek(fd, 0, SEEK_CUR);
            mostAhead = std::max(mostAhead, read - taken);
        });
        cin.start();
        QThread::msleep(50); // time to run ahead, were it free to
        ASSERT_TRUE(WaitFor([&] { return taken == total; }, 20000));
        ASSERT_TRUE(cin.wait(5000));
    }
    ::close(fd);
    EXPECT_LE(mostAhead, qint64(tConsoleCin::kBlocksInFlight + 1) * tConsoleCin::kBlockSize);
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
    QObject::connect(&cin, &tConsoleCin::messageReady, &msg, &tDAPMsg::ReceiveBytes);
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

// The observer hears, on the reader's own thread, every block as it is read and the end of the
// input once (a stop by the destructor is no end of input), and on the main thread each block as
// it is taken.
TEST(ConsoleCinTest, TheObserverHearsTheBlocksAndTheEndBeforeTheMainThread) {
    testsupport::QtApp();
    struct Heard : tConsoleCin::Observer {
        std::mutex mutex;
        QByteArray bytes;
        int ends = 0;
        void BlockRead(const char* data, int size) override {
            std::lock_guard<std::mutex> lock(mutex);
            bytes.append(data, size);
        }
        void BlockTaken() override { ++taken; }
        void InputEnded() override {
            std::lock_guard<std::mutex> lock(mutex);
            ++ends;
        }
        std::atomic<int> taken{0};
    };
    for (const bool closeInput : {true, false}) {
        SCOPED_TRACE(closeInput ? "input closed" : "reader destroyed");
        Heard heard;
        tConsoleCin::SetObserver(&heard);
        Pipe input;
        {
            tConsoleCin cin(input.ReadEnd());
            tConsoleCin::SetObserver(nullptr); // taken at construction
            cin.start();
            input.Write("Content-Length: 2\r\n\r\n{}");
            // Nothing runs the main thread's events: the observer hears the bytes anyway.
            QElapsedTimer waited;
            waited.start();
            auto all = [&] {
                std::lock_guard<std::mutex> lock(heard.mutex);
                return heard.bytes.size() == 23;
            };
            while (!all() && waited.elapsed() < 5000)
                QThread::msleep(5);
            ASSERT_TRUE(all());
            EXPECT_EQ(heard.taken.load(), 0) << "not taken before the main thread runs";
            QCoreApplication::processEvents();
            EXPECT_EQ(heard.taken.load(), 1);
            if (closeInput) {
                input.CloseWriteEnd();
                ASSERT_TRUE(cin.wait(5000));
            }
        }
        std::lock_guard<std::mutex> lock(heard.mutex);
        EXPECT_EQ(heard.bytes, "Content-Length: 2\r\n\r\n{}");
        EXPECT_EQ(heard.ends, closeInput ? 1 : 0);
    }
}

} // namespace
