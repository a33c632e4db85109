/*
 * Tests OS identification: GetOSVersion turns an OS version record, or a numeric override held in
 * the kOSCodeVariable environment variable, into a small code, and GetOSName and OSCodeName turn
 * codes into names. The server identity functions derive an ini name and two product tags from a
 * kind character. The record and the identity are cached, so the fixture clears the variable,
 * restores the real record source and resets the cache before and after each test. Fake records
 * reach the code through platform::OverrideOsVersion.
 */
#include "lib_base/sysinfo.h"
#include "platform/osversion.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

class SysInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv(kOSCodeVariable);
        platform::RestoreOsVersion();
        sysinfo_detail::ResetForTests();
    }
    // Running the same reset on teardown keeps one test's override or cached record from leaking
    // into the next.
    void TearDown() override { SetUp(); }

    // Record fills only the four fields the tests vary; every other field stays zero.
    static platform::OsVersionRecord Record(unsigned platformId, unsigned major, unsigned minor,
                                            unsigned productType) {
        platform::OsVersionRecord r{};
        r.platformId = platformId;
        r.majorVersion = major;
        r.minorVersion = minor;
        r.productType = static_cast<std::uint8_t>(productType);
        return r;
    }

    // The optional second record goes to the later version checks. The reset is needed because,
    // without it, the first code read would be returned again from the cache.
    static std::uint8_t CodeFor(const platform::OsVersionRecord& r,
                                const platform::OsVersionRecord* checked = nullptr) {
        platform::OverrideOsVersion(&r, checked);
        sysinfo_detail::ResetForTests();
        return GetOSVersion();
    }
};

TEST_F(SysInfoTest, ThisHostReportsAWindows10Workstation) {
    // With no override, the record the platform layer supplies must be platform 2, major version
    // 10, product type 1, which maps to code 26.
    EXPECT_EQ(26, GetOSVersion());
    EXPECT_STREQ("Windows 10", GetOSName());
    tOSVersionInfoEx info{};
    ASSERT_EQ(1, GetOSVersionInfo(&info));
    EXPECT_EQ(156u, info.osVersionInfoSize);
    EXPECT_EQ(10u, info.majorVersion);
    EXPECT_EQ(2u, info.platformId);
    EXPECT_EQ(1, info.productType);
    EXPECT_TRUE(IsOSVersionAtLeast63());
    EXPECT_TRUE(IsOSVersionAtLeast100());
}

// The variable is read on every call, since there is no reset between the setenv calls. A whole
// decimal value from 0 to 255 replaces the record's code, and the name follows it.
TEST_F(SysInfoTest, TheSettingNamesAnotherCode) {
    ::setenv(kOSCodeVariable, "5", 1);
    EXPECT_EQ(5, GetOSVersion());
    EXPECT_STREQ("Linux", GetOSName());
    ::setenv(kOSCodeVariable, "0", 1);
    EXPECT_EQ(0, GetOSVersion());
    // Out of range, negative, non-numeric, trailing text and empty values are each ignored, so the
    // cached record's code 26 comes back.
    for (const char* bad : {"256", "-1", "abc", "5x", ""}) {
        ::setenv(kOSCodeVariable, bad, 1);
        EXPECT_EQ(26, GetOSVersion()) << bad; // ignored: the record decides
    }
}

// Each row maps platform id, major, minor and product type to a code. For example, 2, 6.1, type 1
// gives 20, and type 3 gives 21, but type 2 on 6.1 gives 0, while type 2 on 10.0 gives 28 like
// type 3. Unlisted versions such as 5.3, 11.0 or platform 3 give 0.
TEST_F(SysInfoTest, DecisionTable) {
    const struct {
        unsigned platformId, major, minor, productType;
        std::uint8_t code;
    } cases[] = {
        {1, 4, 0, 1, 1},   {1, 4, 10, 1, 2}, {1, 4, 90, 1, 2}, {1, 5, 0, 1, 15},  {2, 4, 0, 1, 3},
        {2, 5, 0, 1, 13},  {2, 5, 1, 1, 16}, {2, 5, 2, 3, 17}, {2, 5, 3, 1, 0},   {2, 6, 0, 1, 18},
        {2, 6, 1, 1, 20},  {2, 6, 2, 1, 22}, {2, 6, 3, 1, 24}, {2, 6, 0, 3, 19},  {2, 6, 1, 3, 21},
        {2, 6, 2, 3, 23},  {2, 6, 3, 3, 25}, {2, 6, 1, 2, 0},  {2, 10, 0, 1, 26}, {2, 10, 0, 3, 28},
        {2, 10, 0, 2, 28}, {2, 11, 0, 1, 0}, {3, 10, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.platformId) + " " + std::to_string(c.major) + "." +
                     std::to_string(c.minor) + " type " + std::to_string(c.productType));
        EXPECT_EQ(c.code, CodeFor(Record(c.platformId, c.major, c.minor, c.productType)));
    }
    // 6.2 is corrected by the version checks when they know better.
    const auto r62 = Record(2, 6, 2, 1);
    const auto r63 = Record(2, 6, 3, 1);
    const auto r10 = Record(2, 10, 0, 1);
    EXPECT_EQ(24, CodeFor(r62, &r63));
    EXPECT_EQ(24, CodeFor(r62, &r10)); // the 6.3 check passes first
    const auto s62 = Record(2, 6, 2, 3);
    EXPECT_EQ(25, CodeFor(s62, &r63));
}

// A failed read is not cached: the code is 0, the name "Unknow" and GetOSVersionInfo returns 0,
// and the next call tries again. A successful read is kept, so the later 5.1 override is not seen
// without a reset.
TEST_F(SysInfoTest, UnreadableRecordGivesZeroAndIsReadAgainLater) {
    platform::OverrideOsVersion(nullptr);
    EXPECT_EQ(0, GetOSVersion());
    EXPECT_STREQ("Unknow", GetOSName());
    tOSVersionInfoEx info{};
    EXPECT_EQ(0, GetOSVersionInfo(&info));
    const auto r = Record(2, 6, 1, 1);
    platform::OverrideOsVersion(&r);
    EXPECT_EQ(20, GetOSVersion());
    // Once read, the record is kept.
    const auto other = Record(2, 5, 1, 1);
    platform::OverrideOsVersion(&other);
    EXPECT_EQ(20, GetOSVersion());
}

// The connection threads of two sessions may be the first to ask at the same moment; under
// ThreadSanitizer an unguarded cache is a race here.
TEST_F(SysInfoTest, ThreadsThatAskFirstTogetherShareOneRecord) {
    // Eight threads are released together, and each must see 20. The -1 start values would reveal
    // a thread that never stored its result.
    const auto r = Record(2, 6, 1, 1);
    platform::OverrideOsVersion(&r);
    std::atomic<bool> go{false};
    std::vector<int> codes(8, -1);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        threads.emplace_back([&go, &codes, i] {
            // Spinning on the flag lines every thread up, so their first calls, which fill the
            // cache, come as close together as possible.
            while (!go.load())
                std::this_thread::yield();
            codes[i] = GetOSVersion();
        });
    }
    go.store(true);
    for (std::thread& t : threads)
        t.join();
    for (int code : codes)
        EXPECT_EQ(20, code);
}

TEST_F(SysInfoTest, CodeNames) {
    // Code 0 has its own name, and any code past 28 falls back to "Undefined".
    EXPECT_STREQ("Unknow", OSCodeName(0));
    EXPECT_STREQ("Windows NT 5", OSCodeName(4));
    EXPECT_STREQ("Linux", OSCodeName(5));
    EXPECT_STREQ("S390", OSCodeName(12));
    EXPECT_STREQ("Windows Server 2008 R2", OSCodeName(21));
    EXPECT_STREQ("Windows Runtime", OSCodeName(27));
    EXPECT_STREQ("Windows Server 2016", OSCodeName(28));
    EXPECT_STREQ("Undefined", OSCodeName(29));
    EXPECT_STREQ("Undefined", OSCodeName(255));
}

// Before InitServerIniName the kind character is 0 and both tags share one default. The first call
// upper-cases the kind, so 'p' becomes 'P', and fixes the ini name and tags. A second call changes
// nothing.
TEST_F(SysInfoTest, ServerIdentity) {
    EXPECT_STREQ("Valdane Server", ServerProductName());
    EXPECT_EQ(0, ServerKindChar());
    EXPECT_STREQ("KQ7", ProductTag());
    EXPECT_STREQ("KQ7", ProductTag2());
    InitServerIniName('p');
    EXPECT_EQ('P', ServerKindChar());
    EXPECT_STREQ("valdane.ini", ServerIniName());
    EXPECT_STREQ("Dresk", ProductTag());
    EXPECT_STREQ("KELBO", ProductTag2());
    InitServerIniName('7'); // only the first call counts
    EXPECT_STREQ("valdane.ini", ServerIniName());

    const struct {
        char kind;
        const char* preset;
        const char* ini;
        const char* tag;
        const char* tag2;
    } cases[] = {
        {'5', nullptr, "kq5srv.ini", "KQ5", "KQ5"},
        {'8', nullptr, "kv8srv.ini", "KV8", "KV8"},
        {'P', "custom.ini", "custom.ini", "Dresk", "KELBO"},
        {'t', nullptr, "kelbovaldane.ini", "KELBO", "KELBO"},
        {'x', nullptr, "kelbovaldane.ini", "KEL", "KEL"},
    };
    // Each case resets first, so InitServerIniName counts again. A name preset with
    // SetServerIniName wins over the kind's own ini name, yet the tags still follow the kind.
    // Kinds without their own entry, such as 'x', get the fallback ini name and tags.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        sysinfo_detail::ResetForTests();
        if (c.preset != nullptr) SetServerIniName(c.preset);
        InitServerIniName(c.kind);
        EXPECT_STREQ(c.ini, ServerIniName());
        EXPECT_STREQ(c.tag, ProductTag());
        EXPECT_STREQ(c.tag2, ProductTag2());
    }
    TranslateProductTag2(); // no translator installed: unchanged
    EXPECT_STREQ("KEL", ProductTag2());
}

} // namespace
