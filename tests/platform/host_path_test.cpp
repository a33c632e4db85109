// The one translation from Windows-form paths to host paths: separators, drive letters and
// their settings, network names, port names, and names looked up without regard to case.
#include "platform/host_path.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::ScopedEnv;

struct Translation {
    std::uint32_t error;
    std::string path;
    bool device;
};

Translation Translate(const char* path) {
    winfs::HostPath out;
    const std::uint32_t error = winfs::ToHostPath(path, out);
    return {error, out.path, out.device};
}

TEST(HostPathTest, DrivesNetworkNamesPortsAndPlainPaths) {
    testsupport::TempDir dir;
    const std::string e = dir.Path();
    ScopedEnv c("NEXAL_DRIVE_C", std::nullopt);
    ScopedEnv d("NEXAL_DRIVE_D", std::nullopt);
    ScopedEnv driveE("NEXAL_DRIVE_E", e);
    ScopedEnv com1("NEXAL_DEVICE_COM1", "/dev/ttyS0");
    ScopedEnv com2("NEXAL_DEVICE_COM2", std::nullopt);
    ScopedEnv lpt6("NEXAL_DEVICE_LPT6", "/dev/usb/lp0");
    const struct {
        const char* given;
        Translation expected;
    } cases[] = {
        {"C:\\nexal-no-such\\x", {0, "/nexal-no-such/x", false}},
        {"c:", {0, "/", false}},
        {"C:/", {0, "/", false}},
        {"C:\\..\\..\\nexal-no-such", {0, "/nexal-no-such", false}},
        {"D:\\x", {3, "", false}},
        {"d:", {3, "", false}},
        {"E:", {0, e, false}},
        {"e:\\a\\.\\..\\..\\..\\b", {0, e + "/b", false}},
        {"E:\\sub\\", {0, e + "/sub/", false}},
        {"E:sub", {0, e + "/sub", false}},
        {"\\\\server\\share\\f", {53, "", false}},
        {"//server/share", {53, "", false}},
        {"COM1", {0, "/dev/ttyS0", true}},
        {"com1:", {0, "/dev/ttyS0", true}},
        {"COM2", {2, "", false}},
        {"Lpt6", {0, "/dev/usb/lp0", true}},
        {"COM7", {0, "COM7", false}},
        {"COM1.txt", {0, "COM1.txt", false}},
        {"COM1\\x", {0, "COM1/x", false}},
        {"/nexal-no-such/x/y", {0, "/nexal-no-such/x/y", false}},
        {"rel\\no-such\\path", {0, "rel/no-such/path", false}},
        {"", {0, "", false}},
        {"1:\\x", {0, "1:/x", false}},
        {nullptr, {3, "", false}},
    };
    for (const auto& c : cases) {
        const Translation got = Translate(c.given);
        const char* name = c.given != nullptr ? c.given : "null";
        EXPECT_EQ(got.error, c.expected.error) << name;
        EXPECT_EQ(got.path, c.expected.path) << name;
        EXPECT_EQ(got.device, c.expected.device) << name;
    }
}

TEST(HostPathTest, ADriveSettingReplacesTheDefaultOfC) {
    testsupport::TempDir dir;
    ScopedEnv c("NEXAL_DRIVE_C", dir.Path() + "/");
    EXPECT_EQ(Translate("C:\\x").path, dir.Path() + "/x");
    EXPECT_EQ(Translate("C:").path, dir.Path() + "/");
    ScopedEnv empty("NEXAL_DRIVE_C", "");
    EXPECT_EQ(Translate("C:\\x").path, "/x") << "an empty setting counts as unset";
}

// The server writes names in capitals; the tree on disk is in lower case.
TEST(HostPathTest, MissingPartsAreLookedUpWithoutRegardToCase) {
    testsupport::TempDir dir;
    const std::string root = dir.Path();
    ASSERT_EQ(::mkdir((root + "/data").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/data/files").c_str(), 0755), 0);
    testsupport::WriteFile(root + "/data/files/a.txt", "x");
    testsupport::WriteFile(root + "/data/Ab", "x");
    testsupport::WriteFile(root + "/data/aB", "x");
    testsupport::WriteFile(root + "/data/exact", "x");
    testsupport::WriteFile(root + "/data/EXACT", "x");
    ScopedEnv drive("NEXAL_DRIVE_E", root);
    const struct {
        const char* given;
        std::string path;
    } cases[] = {
        {"E:\\DATA\\FILES\\A.TXT", root + "/data/files/a.txt"},
        {"E:\\Data\\Files\\", root + "/data/files/"},
        {"E:\\DATA\\NEW.TXT", root + "/data/NEW.TXT"},              // a new name keeps its case
        {"E:\\DATA\\MISSING\\X.TXT", root + "/data/MISSING/X.TXT"}, // nothing to find below
        {"E:\\DATA\\AB", root + "/data/Ab"},       // several match: the first in byte order
        {"E:\\DATA\\EXACT", root + "/data/EXACT"}, // an exact name needs no look-up
        {"E:\\DATA\\*.TXT", root + "/data/*.TXT"}, // no wildcard expansion
        {"E:\\DATA\\FILES\\A.TXT\\X", root + "/data/files/a.txt/X"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Translate(c.given).path, c.path) << c.given;
    std::string plain = root + "/DATA/files/A.txt";
    EXPECT_EQ(Translate(plain.c_str()).path, root + "/data/files/a.txt") << "plain paths too";
}

// The server's paths are no host paths: the files layer only resolves them into places
// (server_path_test.cpp), and this translation refuses them.
TEST(HostPathTest, TheServersPathsAreNoHostPaths) {
    const winfs::ServerPathScope server;
    EXPECT_EQ(Translate("C:\\x").error, 5u);
    EXPECT_EQ(Translate("/etc/passwd").error, 5u);
}

} // namespace
