// Serial and printer ports through the disk manager, on a pseudo-terminal standing in for the
// port: the device setting, the port settings and time-outs, raw bytes both ways, and that a
// port name never turns into a regular file.
#include "diskman_fixture.h"
#include "platform/files.h"
#include "support/scoped_env.h"

#include <string>

#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Opens a pseudo-terminal pair for each test: node_ holds the slave's path, which tests publish
// through a NEXAL_DEVICE_ variable so that a port name opens it, while the master end plays the
// device.
class DiskManDeviceTest : public dmtest::DiskManTest {
protected:
    void SetUp() override {
        DiskManTest::SetUp();
        char name[256] = {};
        ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        node_ = name;
    }
    void TearDown() override {
        ::close(master_);
        ::close(slave_);
        DiskManTest::TearDown();
    }

    // Reads the slave's current settings, so tests see what the disk manager applied to the port.
    struct termios PortSettings() const {
        struct termios t {};
        EXPECT_EQ(::tcgetattr(slave_, &t), 0);
        return t;
    }
    // What the port wrote, once size bytes of it have come through.
    std::string FromMaster(std::size_t size) const {
        std::string got;
        char buffer[64];
        // Loops because one read may return only part of the bytes, and stops on end or error
        // instead of waiting forever.
        while (got.size() < size) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string node_;
};

TEST_F(DiskManDeviceTest, SettingsReachThePortAndReadsWaitOnlyAsLongAsTheTimeOut) {
    testsupport::ScopedEnv port("NEXAL_DEVICE_COM1", node_);
    // Of the settings, 19200 sets the speed, the second field 2 sets CSTOPB and the last field 60
    // becomes the read time-out constant checked below.
    const int h = dm_.FileOpen("com1", 0x42, 0, "19200,2,7,1,60", false, false);
    ASSERT_GT(h, 0) << dm_.LastError();
    EXPECT_EQ(dm_.LastError(), 0);
    const struct termios t = PortSettings();
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB) << "one and a half stop bits";
    EXPECT_FALSE(t.c_lflag & ICANON) << "a port hands over raw bytes";
    // With the interval and multiplier at kMaxDword and a constant of 60, a read returns whatever
    // is waiting or gives up after 60 ms, which the empty first read relies on.
    winfs::CommTimeouts timeouts{};
    ASSERT_TRUE(winfs::GetCommTimeouts(dm_.CheckHandle(h), &timeouts));
    EXPECT_EQ(timeouts.readIntervalTimeout, winfs::kMaxDword);
    EXPECT_EQ(timeouts.readTotalTimeoutMultiplier, winfs::kMaxDword);
    EXPECT_EQ(timeouts.readTotalTimeoutConstant, 60u);

    char buffer[16] = {};
    EXPECT_EQ(dm_.FileRead(h, buffer, 16), 0) << "nothing arrived within the time-out";
    EXPECT_EQ(dm_.LastError(), 0);
    ASSERT_EQ(::write(master_, "hi\r\n", 4), 4);
    std::string got;
    // The bytes may come over several reads, so reading goes on until four have arrived or a read
    // returns nothing.
    for (int n = 1; got.size() < 4 && n > 0;) {
        n = dm_.FileRead(h, buffer, 16);
        got.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
    }
    EXPECT_EQ(got, "hi\r\n");
    EXPECT_EQ(dm_.FileWriteString(h, "ok\n"), 3);
    EXPECT_EQ(FromMaster(3), "ok\n") << "no line-end translation on the way out";
    EXPECT_TRUE(dm_.FileClose(h));
}

TEST_F(DiskManDeviceTest, IncompleteSettingsLeaveTheDefaults) {
    testsupport::ScopedEnv port("NEXAL_DEVICE_COM2", node_);
    // Three fields, an empty field and an empty text all leave the defaults: 9600, no CSTOPB and a
    // 1000 ms time-out.
    for (const char* settings : {"19200,2,7", "19200,,2,7", ""}) {
        const int h = dm_.FileOpen("COM2", 0x42, 0, settings, false, false);
        ASSERT_GT(h, 0) << settings;
        const struct termios t = PortSettings();
        EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600)) << settings;
        EXPECT_FALSE(t.c_cflag & CSTOPB) << settings;
        winfs::CommTimeouts timeouts{};
        winfs::GetCommTimeouts(dm_.CheckHandle(h), &timeouts);
        EXPECT_EQ(timeouts.readTotalTimeoutConstant, 1000u) << settings;
        dm_.FileClose(h);
    }
}

TEST_F(DiskManDeviceTest, SettingsThePortCannotTakeCloseItAgain) {
    testsupport::ScopedEnv port("NEXAL_DEVICE_COM3", node_);
    // Each of the four fields is out of range in turn; each open fails with -1 and error 252.
    for (const char* settings : {"12345,0,8,0", "9600,5,8,0", "9600,0,9,0", "9600,0,8,3"}) {
        EXPECT_EQ(dm_.FileOpen("COM3", 0x42, 0, settings, false, false), -1) << settings;
        EXPECT_EQ(dm_.LastError(), 252) << settings;
    }
    // A plain file has no port state: the open fails and leaves nothing open.
    Write("plain", "x");
    // A regular file given port settings fails with 222 and keeps no handle on it, so it can be
    // deleted at once.
    EXPECT_EQ(dm_.FileOpen("plain", 0x42, 0, "9600,0,8,0", false, false), -1);
    EXPECT_EQ(dm_.LastError(), 222);
    EXPECT_EQ(dm_.FileDelete("plain", false), 0) << "no handle holds it";
    // Handle 1 shows that none of the refused opens kept a slot.
    EXPECT_EQ(dm_.FileOpen("COM3", 0x42, 0, nullptr, false, false), 1);
}

TEST_F(DiskManDeviceTest, APrinterPortWithoutSettingsIsWrittenAsItIs) {
    testsupport::ScopedEnv port("NEXAL_DEVICE_LPT1", node_);
    const int h = dm_.FileOpen("LPT1:", 0x42, 0, nullptr, false, false);
    ASSERT_GT(h, 0);
    EXPECT_EQ(dm_.FileWriteString(h, "page"), 4);
    EXPECT_EQ(FromMaster(4), "page");
}

TEST_F(DiskManDeviceTest, APortNameNeverBecomesARegularFile) {
    // COM4 with no variable and COM5 pointing into a missing folder fail with 161 for every mode,
    // creating ones included, and nothing appears on disk, not even the folder.
    testsupport::ScopedEnv unset("NEXAL_DEVICE_COM4", std::nullopt);
    testsupport::ScopedEnv missing("NEXAL_DEVICE_COM5", At("gone/ttyX"));
    for (const char* name : {"COM4", "com4", "COM5"}) {
        for (int mode : {0, 0x42, 0x08}) {
            EXPECT_EQ(dm_.FileOpen(name, mode, 0, nullptr, false, false), -1) << name << mode;
            EXPECT_EQ(dm_.LastError(), 161) << name;
        }
        EXPECT_EQ(dm_.FileCreate(name, 0, 0, false), -1);
    }
    struct stat st;
    for (const char* name : {"COM4", "com4", "COM5", "gone"})
        EXPECT_NE(::stat(At(name).c_str(), &st), 0) << name << " was created";
    EXPECT_NE(::stat(At("gone/ttyX").c_str(), &st), 0);
    // Other names are files like any other, wherever they stand.
    EXPECT_GT(dm_.FileCreate("COM7", 0, 0, false), 0);
    EXPECT_TRUE(Exists("COM7"));
}

} // namespace
