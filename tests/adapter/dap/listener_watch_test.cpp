// The listener's watch when no descriptor is left for a connection: it rests instead of asking
// the kernel again at once (which would spin the main thread at full speed for as long as the
// shortage lasts), says so once, and takes the connection as soon as a descriptor is free.
#include "adapter/dap/listener_watch.h"
#include "dap_test_util.h"
#include "platform/log.h"
#include "platform/threads.h"
#include "support/log_file.h"
#include "support/qt_app.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using testsupport::WaitFor;

TEST(ListenerWatchTest, OutOfDescriptorsItRestsAndTakesTheConnectionOnceOneIsFree) {
    testsupport::QtApp();
    testsupport::LogFile log;
    ASSERT_TRUE(log.Ok());
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 8), 0);
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::vector<int> taken;
    tListenerWatch watch(listening, [&](int fd) { taken.push_back(fd); });
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // The undefined-behaviour sanitiser checks a virtual call by probing memory through a pipe
    // the first time it meets the object's type: the types the watch calls while it rests are
    // met here first, while descriptors are still to be had.
    {
        QSocketNotifier notifier(client, QSocketNotifier::Read);
        notifier.setEnabled(false);
        notifier.setEnabled(true);
        QTimer timer;
        timer.start(1000);
        timer.stop();
        LOG_F(WARNING, "%s %lld", "before the descriptors run out", 1LL);
    }
    // No descriptor left: the lowest free number is the limit.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit none = before;
    none.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const platform::ThreadCpuClock cpu = platform::ThreadCpuClock::OfCallingThread();
    const std::int64_t cpuBefore = cpu.UsedNs();
    // Events are waited for, not looked for: the test's own loop costs no CPU.
    QTimer tick;
    tick.start(50);
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < 600)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const std::int64_t usedMs = (cpu.UsedNs() - cpuBefore) / 1000000;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

    EXPECT_TRUE(taken.empty());
    // Asking again at once would keep the thread busy the whole time.
    EXPECT_LT(usedMs, 200) << "ms of CPU in 600 ms without a descriptor";
    const std::string said = "The connections to the DAP listener wait: none can be taken now "
                             "(Too many open files); tried again every 100 ms";
    const std::string text = log.Text();
    EXPECT_NE(text.find(said), std::string::npos) << text;
    EXPECT_EQ(text.find(said), text.rfind(said)) << "once for the spell: " << text;

    ASSERT_TRUE(WaitFor([&] { return taken.size() == 1; }, 2000));
    for (const int fd : taken)
        ::close(fd);
    ::close(client);
    ::close(listening);
}

} // namespace
