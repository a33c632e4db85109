/*
 * Tests the per-thread memory accounting, where a global switch, a registered thread record and
 * that thread's counting flag must all be on before MemIncrSize and its relatives change a record.
 * Each scenario runs through OnFreshThread, so its record starts at zero and no accounting state
 * is left on the test thread. The trace tests change into a temporary directory, because
 * EnableMemTrace writes to tmi.log in the working directory only when that file already exists.
 * The expected trace text is built inside the worker thread, where the thread id and block address
 * are known, and is compared only after DisableMemTrace has closed the file.
 */
#include "console_capture.h"
#include "lib_base/memtrace.h"
#include "lib_base/thread.h"
#include "platform/threads.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Runs call on a fresh thread, whose accounting record starts at zero.
template <typename Call>
void OnFreshThread(Call&& call) {
    // Forwarding keeps the lambda intact, and the join makes every assertion inside finish before
    // the caller goes on, so references the lambda captures, such as expected, stay valid.
    std::thread t(std::forward<Call>(call));
    t.join();
}

TEST(MemTraceTest, NothingCountsUntilSwitchedOn) {
    OnFreshThread([] {
        RegisterThreadMemory(nullptr);
        SetThreadCounting(true); // the switch is off: no effect
        // Counting never started, so this change is dropped.
        MemIncrSize(100);
        EXPECT_EQ(0, ThreadMemRecord().memorySize);
        EXPECT_FALSE(ThreadMemRecord().counting);
        UnregisterThreadMemory();
    });
    // Now the switch is on but the thread is not registered, and counting still cannot start. The
    // switch is turned off at the end so later tests start from the default.
    OnFreshThread([] {
        SetMemAccountingSwitch(true);
        SetThreadCounting(true); // not registered: no effect
        MemIncrSize(100);
        EXPECT_EQ(0, ThreadMemRecord().memorySize);
        SetMemAccountingSwitch(false);
    });
}

TEST(MemTraceTest, NoTraceFileUnlessOneExists) {
    testsupport::TempDir dir;
    // The directory to return to; when PWD is unset, the test falls back to the root.
    const std::string cwd = std::getenv("PWD") != nullptr ? std::getenv("PWD") : "/";
    ASSERT_EQ(0, ::chdir(dir.Path().c_str()));
    // With no tmi.log present, the call returns -1, the trace still reports enabled, and no file
    // is created.
    EXPECT_EQ(-1, EnableMemTrace());
    EXPECT_TRUE(MemTraceEnabled());
    EXPECT_NE(0, ::access("tmi.log", F_OK));
    DisableMemTrace();
    EXPECT_FALSE(MemTraceEnabled());
    ASSERT_EQ(0, ::chdir(cwd.c_str()));
}

TEST(MemTraceTest, TraceLinesAreExact) {
    testsupport::TempDir dir;
    const std::string cwd = std::getenv("PWD") != nullptr ? std::getenv("PWD") : "/";
    ASSERT_EQ(0, ::chdir(dir.Path().c_str()));
    // Tracing needs an existing file, and the exact comparison at the end shows that its old
    // content is replaced.
    testsupport::WriteFile(dir.File("tmi.log"), "old content");
    EXPECT_GE(EnableMemTrace(), 0);
    EXPECT_EQ(0, EnableMemTrace()); // already open: the existence test's result
    std::string expected;
    OnFreshThread([&] {
        // The record pointer is kept so it can be queried again after unregistering.
        tMemRecord* record = RegisterThreadMemory(nullptr);
        SetMemAccounting(true);
        MemTraceOn();
        const std::string id = std::to_string(platform::CurrentThreadId());
        MemIncrSize(100);
        MemDecrSize(10);
        void* block = std::malloc(40);
        // The expected lines use this measured size, not the 40 requested.
        const std::size_t size = MemBlockSize(block);
        MemIncrObject(block);
        MemDecrObject(block);
        EXPECT_EQ(90, CurrentMemSize());
        EXPECT_EQ(90, QueryMemSize(record));
        const std::string addr = std::to_string(reinterpret_cast<std::intptr_t>(block));
        const std::string grown = std::to_string(90 + size);
        // Size changes log as incrX and decrX with addr=0, object changes as incr and decr with
        // the block's address, and each line has two blanks before change. For example, a measured
        // 40 takes 90 to newsize=130 and back to 90.
        expected = "* incrX threadId=" + id + " prevsize=0  change=100 newsize=100 addr=0\n" +
                   "* decrX threadId=" + id + " prevsize=100  change=10 newsize=90 addr=0\n" +
                   "* incr threadId=" + id + " prevsize=90  change=" + std::to_string(size) +
                   " newsize=" + grown + " addr=" + addr + "\n" + "* decr threadId=" + id +
                   " prevsize=" + grown + "  change=" + std::to_string(size) +
                   " newsize=90 addr=" + addr + "\n" + "* query threadId=" + id + " size=90\n";
        // Taking 200 from 90 gives -110, and the size is not clamped at zero.
        MemDecrSize(200);
        expected += "* decrX threadId=" + id + " prevsize=90  change=200 newsize=-110 addr=0\n";
        // The report goes to the console with the thread id appended, and nothing goes to the DAP
        // standard output.
        const auto out = testsupport::CaptureConsole([] { YBCheckMemSize("Func", "file.cpp", 7); });
        EXPECT_EQ("* YBCheckMemSize: negative memsize -110 at func [Func] in source [file.cpp] at "
                  "line 7, thread=" +
                      id + "\n",
                  out.console);
        EXPECT_EQ("", out.dapStdout);
        std::free(block);
        MemTraceOff();
        SetMemAccounting(false);
        UnregisterThreadMemory();
        // Once unregistered, the kept record reads 0.
        EXPECT_EQ(0, QueryMemSize(record));
    });
    // The trace file is closed before it is read back.
    DisableMemTrace();
    EXPECT_EQ(expected, testsupport::ReadFile(dir.File("tmi.log")));
    ASSERT_EQ(0, ::chdir(cwd.c_str()));
}

// The given-size check reports without a thread id and stays silent for positive sizes. Kind names
// exist for 0 to 6, and values out of range on either side give UNKNOW.
TEST(MemTraceTest, CheckOfAGivenSizeAndKindNames) {
    const auto negative =
        testsupport::CaptureConsole([] { YBCheckMemSizeOf(-5, "F", "x.cpp", 3); });
    EXPECT_EQ("* YBCheckMemSize: negative memsize -5 at func [F] in source [x.cpp] at line 3\n",
              negative.console);
    EXPECT_EQ("", negative.dapStdout);
    const auto positive = testsupport::CaptureConsole([] { YBCheckMemSizeOf(5, "F", "x.cpp", 3); });
    EXPECT_EQ("", positive.console);
    const char* names[] = {"OBJECT", "POOLOBJ",  "LSTBUFF",       "BUFFER",
                           "STRREF", "CHARPAGE", "VARLISTHASHTAB"};
    for (int k = 0; k < 7; ++k)
        EXPECT_STREQ(names[k], MemKindName(k));
    EXPECT_STREQ("UNKNOW", MemKindName(7));
    EXPECT_STREQ("UNKNOW", MemKindName(-1));
}

// A library thread that samples its counting flag on start and leaves 500 - 200 = 300 in its
// record.
class Allocating : public tThread {
public:
    Allocating() : tThread(nullptr, false, 0, 0) {}
    ~Allocating() override { EndThread(); }
    std::uint8_t Kind() override { return 23; }
    void Execute() override {
        counting = ThreadMemRecord().counting;
        MemIncrSize(500);
        MemDecrSize(200);
    }
    bool counting = false;
};

// The thread counts because accounting was on for new threads when it was made. The peak keeps 500
// while the current size falls to 300.
TEST(MemTraceTest, LibraryThreadsCountWhenNewThreadsDoByDefault) {
    SetMemAccountingSwitch(true);
    SetMemAccounting(true); // also the default for new threads
    Allocating t;
    ASSERT_TRUE(t.Resume(2, nullptr));
    SetMemAccounting(false);
    SetMemAccountingSwitch(false);
    EXPECT_TRUE(t.counting);
    EXPECT_EQ(500, t.PeakMemSize());
    EXPECT_EQ(300, t.MemSize());
}

} // namespace
