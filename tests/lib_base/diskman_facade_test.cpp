// The facade: lazy creation of its implementation through the factory, forwarding to one
// inner object, and the operations that only refuse.
#include "diskman_fixture.h"
#include "lib_base/diskman_local.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"

#include <string>
#include <vector>

namespace {

using dmtest::DiskManTest;

// Each factory call adds its current and root paths, so tests can count how many implementations
// were made and with what.
std::vector<std::pair<std::string, std::string>> g_created;

tDiskManLocalAbs* RecordingFactory(const char* currentPath, const char* rootPath) {
    g_created.emplace_back(currentPath, rootPath);
    return CreateDiskManLocalAbs(currentPath, rootPath);
}

// Puts the recording factory in place and restores the previous one on destruction; declared
// before the disk manager, it outlives it.
class FactoryGuard {
public:
    FactoryGuard() : previous_(g_diskManFactory) {
        g_created.clear();
        g_diskManFactory = RecordingFactory;
    }
    ~FactoryGuard() { g_diskManFactory = previous_; }

private:
    tDiskManFactory previous_;
};

TEST_F(DiskManTest, TheImplementationIsMadeOnFirstUseOnlyAndKept) {
    FactoryGuard guard;
    tDiskManLocal dm("", "");
    // SetFlag answers without an implementation and returns 1 then 0, the value held before each
    // call.
    EXPECT_EQ(dm.SetFlag(0), 1);
    EXPECT_EQ(dm.SetFlag(1), 0);
    EXPECT_FALSE(dm.HasImpl()) << "SetFlag is the interface's own";
    EXPECT_TRUE(g_created.empty());

    // The first forwarding call makes the implementation, once, with the two empty paths.
    EXPECT_EQ(dm.LastError(), 0);
    EXPECT_TRUE(dm.HasImpl());
    ASSERT_EQ(g_created.size(), 1u);
    EXPECT_EQ(g_created[0], std::make_pair(std::string(), std::string()));

    Write("f", "abc");
    const int h = dm.FileOpen("f", 0, 0, nullptr, false, false);
    ASSERT_GT(h, 0);
    char buffer[4] = {};
    // The read reaches the handle opened by the earlier call, and no second implementation is
    // made.
    EXPECT_EQ(dm.FileRead(h, buffer, 3), 3) << "the second call reaches the same handle table";
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(g_created.size(), 1u);
}

TEST_F(DiskManTest, UnsupportedOperations) {
    int x = 0;
    // NotSupported returns -1 whatever its arguments.
    EXPECT_EQ(dm_.NotSupported(nullptr, nullptr, false), -1);
    EXPECT_EQ(dm_.NotSupported(&x, &x, true), -1);
    testsupport::LogCapture log;
    // Both zip operations raise a silent failure tagged with the file and the operation's name,
    // and the log capture shows that nothing was logged.
    const testsupport::Failure zip =
        testsupport::CatchFailure([&] { dm_.ZipServerFiles(&x, &x, &x, 1); });
    EXPECT_TRUE(zip.thrown);
    EXPECT_EQ(zip.file, "lib_base/diskman");
    EXPECT_EQ(zip.message, "ZipServerFiles not supported on tDiskManLocalAbs");
    EXPECT_TRUE(zip.silent);
    const testsupport::Failure unzip =
        testsupport::CatchFailure([&] { dm_.UnzipServerFile(nullptr, nullptr, nullptr, 0); });
    EXPECT_TRUE(unzip.thrown);
    EXPECT_EQ(unzip.message, "UnzipServerFile not supported on tDiskManLocalAbs");
    EXPECT_TRUE(log.Lines().empty()) << "both fail silently";
}

TEST_F(DiskManTest, ErrorTextAndTranslationThroughTheFacade) {
    EXPECT_STREQ(dm_.ErrorText(0), "Operation sucess");
    EXPECT_STREQ(dm_.ErrorText(819), "Unexpected error code");
    // Two different host codes both map to 159, while 0 passes through as 0.
    EXPECT_EQ(dm_.hostToFE(80, "t", 1), 159);
    EXPECT_EQ(dm_.hostToFE(17, "t", 1), 159);
    EXPECT_EQ(dm_.hostToFE(0, "t", 1), 0);
}

} // namespace
