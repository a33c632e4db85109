// Root and current paths, path tests and rewrites, the process's folder and temporary names.
// The drive T: stands for the temporary folder, so that Windows-form roots can be tested here.
#include "diskman_fixture.h"
#include "support/scoped_env.h"

#include <cstring>
#include <string>

#include <sys/stat.h>

namespace {

// Returns an empty string when the host cannot give the folder.
std::string Cwd() {
    char* cwd = ::getcwd(nullptr, 0);
    const std::string text = cwd != nullptr ? cwd : "";
    std::free(cwd);
    return text;
}

// drive_ is a member, so the T variable is set before SetUp runs and stays set until the fixture
// is destroyed after TearDown.
class DiskManPathTest : public dmtest::DiskManTest {
protected:
    void SetUp() override {
        DiskManTest::SetUp();
        for (const char* folder : {"work", "work/abc", "work/abc/d", "work/a", "work/a/sub"})
            ASSERT_EQ(::mkdir(At(folder).c_str(), 0755), 0);
    }

    testsupport::ScopedEnv drive_{"NEXAL_DRIVE_T", dir_.Path()};
};

// The constructor takes the current path first and the root second, and drops the root's trailing
// separator. A current path that does not exist under the root is replaced by "\\". With both
// empty, both stay empty.
TEST_F(DiskManPathTest, TheConstructorSetsRootAndCurrentPath) {
    tDiskManLocal dm("\\abc\\d", "T:\\work\\");
    EXPECT_STREQ(dm.GetRootPath(), "T:\\work");
    EXPECT_STREQ(dm.GetCurrentPath(), "\\abc\\d");
    tDiskManLocal missing("\\nothing", "T:\\work");
    EXPECT_STREQ(missing.GetCurrentPath(), "\\") << "the root's own current path stays";
    tDiskManLocal none("", "");
    EXPECT_STREQ(none.GetRootPath(), "");
    EXPECT_STREQ(none.GetCurrentPath(), "");
}

// Each ".." drops one level, and at "\\" it stays there.
TEST_F(DiskManPathTest, ChangeDirUpStopsAtTheRoot) {
    tDiskManLocal dm("\\abc\\d", "T:\\work");
    const char* expected[] = {"\\abc", "\\", "\\"};
    for (const char* path : expected) {
        EXPECT_EQ(dm.ChangeDir("..", false), 0);
        EXPECT_STREQ(dm.GetCurrentPath(), path);
    }
    // With no root at all the same rule holds for a path taken over as it was given.
    EXPECT_EQ(dm_.ChangeDir(At("work/abc").c_str(), false), 0);
    // The manager stores the current path with backslashes, so the expected value is converted the
    // same way.
    std::string expectedUp = At("work");
    for (char& c : expectedUp)
        if (c == '/') c = '\\';
    EXPECT_EQ(dm_.ChangeDir("..", false), 0);
    EXPECT_EQ(dm_.GetCurrentPath(), expectedUp);
}

// A plain name is joined to the current path. A missing folder gives -1 with LastError 161 and
// leaves the current path unchanged. A leading slash starts from the root.
TEST_F(DiskManPathTest, ChangeDirJoinsANameToTheCurrentPath) {
    tDiskManLocal dm("\\a", "T:\\work");
    EXPECT_EQ(dm.ChangeDir("sub", false), 0);
    EXPECT_STREQ(dm.GetCurrentPath(), "\\a\\sub");
    EXPECT_EQ(dm.ChangeDir("..", false), 0);
    EXPECT_EQ(dm.ChangeDir("missing", false), -1);
    EXPECT_STREQ(dm.GetCurrentPath(), "\\a");
    EXPECT_EQ(dm.LastError(), 161);
    EXPECT_EQ(dm.ChangeDir("/abc/d", false), 0) << "a path from the root, in slashes";
    EXPECT_STREQ(dm.GetCurrentPath(), "\\abc\\d");
}

// SetRootPath drops the trailing separator and resets the current path to "\\". The same root in
// other case keeps the stored spelling and the current path. A missing folder gives false and
// keeps the old root.
TEST_F(DiskManPathTest, SetRootPathTakesAnExistingFolderOnly) {
    tDiskManLocal dm("", "");
    EXPECT_TRUE(dm.SetRootPath("T:\\work\\", false));
    EXPECT_STREQ(dm.GetRootPath(), "T:\\work");
    EXPECT_STREQ(dm.GetCurrentPath(), "\\");
    EXPECT_EQ(dm.ChangeDir("abc", false), 0);
    EXPECT_TRUE(dm.SetRootPath("t:\\WORK", false)) << "the same root in other case";
    EXPECT_STREQ(dm.GetRootPath(), "T:\\work");
    EXPECT_STREQ(dm.GetCurrentPath(), "\\abc") << "nothing changed";
    EXPECT_FALSE(dm.SetRootPath("T:\\missing", false));
    EXPECT_STREQ(dm.GetRootPath(), "T:\\work");
}

// ResolvePath returns 1 in every row. Drive paths, device names and share paths come back
// unchanged apart from slashes turned into backslashes. The server-prefixed forms pass only in
// lower case with a digit in range. Blanks are trimmed. A plain name is joined to root and current
// path, while a path with a separator or a leading backslash is joined to the root alone.
TEST_F(DiskManPathTest, ResolvePathWithARootAndACurrentPath) {
    tDiskManLocal dm("\\a", "T:\\work");
    const struct {
        const char* path;
        const char* resolved;
    } cases[] = {
        {"serverlpt2", "serverlpt2"},
        {"servercom4", "servercom4"},
        {"SERVERLPT2", "T:\\work\\a\\SERVERLPT2"},
        {"serverlpt5", "T:\\work\\a\\serverlpt5"},
        {"serverlpt", "T:\\work\\a\\serverlpt"},
        {"C:\\x", "C:\\x"},
        {"C:/x/y", "C:\\x\\y"},
        {"LPT1", "LPT1"},
        {"com3", "com3"},
        {"\\\\host\\share", "\\\\host\\share"},
        {"  name  ", "T:\\work\\a\\name"},
        {"b/c", "T:\\work\\b\\c"},
        {"\\b", "T:\\work\\b"},
        {"", ""}, // an empty base or copy always agrees
    };
    for (const auto& c : cases) {
        tString result("old");
        EXPECT_EQ(dm.ResolvePath(c.path, result, 0, false), 1);
        EXPECT_STREQ(result.c_str(), c.resolved) << c.path;
    }
    // With no root and no current path, the name comes back as given.
    tString result;
    dm_.ResolvePath("name", result, 0, false);
    EXPECT_STREQ(result.c_str(), "name") << "no root, no current path";
    // A path that already starts with the root, whatever its case, is not joined again.
    tDiskManLocal rooted("", At("work").c_str());
    // The path is spelled in capitals and with backslashes, and it must come back unchanged.
    std::string upper = At("WORK/x");
    for (char& c : upper)
        if (c == '/') c = '\\';
    tString rootedResult;
    rooted.ResolvePath(upper.c_str(), rootedResult, 0, false);
    EXPECT_EQ(rootedResult.c_str(), upper);
}

// IsLocalPath depends on case: upper-case COM9 is not local while com2 is. A name that only starts
// with a device name, such as LPT1x, and a drive prefix are local. Null is not.
TEST_F(DiskManPathTest, PathTestsAndRewrites) {
    const struct {
        const char* path;
        bool local;
    } local[] = {
        {"LPT5", false}, {"COM9", false}, {"com2", true},   {"SERVERCOM2", false}, {"x:", true},
        {"LPT", false},  {"LPT1x", true}, {"/home", false}, {nullptr, false},
    };
    for (const auto& c : local)
        EXPECT_EQ(dm_.IsLocalPath(c.path), c.local) << (c.path ? c.path : "null");

    // NormalizePath turns one slash into one backslash, but removes a run of two or more mixed
    // separators outright: "a/\\/b" becomes "ab".
    const struct {
        const char* path;
        const char* normal;
    } normal[] = {{"a/\\/b", "ab"}, {"a/b/c", "a\\b\\c"}, {"a/\\//\\/b", "ab"}, {"\\x", "\\x"}};
    for (const auto& c : normal) {
        tString path(c.path);
        EXPECT_TRUE(dm_.NormalizePath(path));
        EXPECT_STREQ(path.c_str(), c.normal) << c.path;
    }

    // MakeFullPath joins the current path "\\a\\" to a name with a leading backslash without
    // doubling the separator. A name without one comes back on its own.
    tDiskManLocal dm("\\a\\", "T:\\work");
    tString full;
    EXPECT_TRUE(dm.MakeFullPath(full, "\\b"));
    EXPECT_STREQ(full.c_str(), "\\a\\b");
    EXPECT_TRUE(dm.MakeFullPath(full, "b"));
    EXPECT_STREQ(full.c_str(), "b");
}

// PushDir stores the old folder in previous even when the change fails, and on failure the process
// folder stays where it was.
TEST_F(DiskManPathTest, TheProcessFolder) {
    const std::string start = Cwd();
    tString previous;
    EXPECT_FALSE(dm_.PushDir(tString(At("missing").c_str()), previous));
    EXPECT_STREQ(previous.c_str(), start.c_str());
    EXPECT_EQ(Cwd(), start);

    EXPECT_TRUE(dm_.PushDir(tString(At("work").c_str()), previous));
    EXPECT_EQ(Cwd(), At("work"));
    tString now;
    EXPECT_TRUE(dm_.GetCurDir(now));
    EXPECT_STREQ(now.c_str(), At("work").c_str());
    EXPECT_TRUE(dm_.SetCurDir(previous));
    EXPECT_EQ(Cwd(), start);

    // A second Windows-form folder is joined behind the first by the current path's own
    // bookkeeping: the process folder changes, yet the result says no.
    tDiskManLocal other("", "");
    EXPECT_TRUE(other.SetCurDir(tString("T:\\work\\a")));
    EXPECT_FALSE(other.SetCurDir(tString("T:\\work\\abc")));
    EXPECT_EQ(Cwd(), At("work/abc"));
}

// With TMPDIR set, GetTempPath returns the folder with a trailing slash, and the result is that
// text's length.
TEST_F(DiskManPathTest, TemporaryFolderAndNames) {
    testsupport::ScopedEnv tmp("TMPDIR", At("work"));
    tString folder;
    EXPECT_EQ(dm_.GetTempPath(folder), static_cast<int>(At("work/").size()));
    EXPECT_STREQ(folder.c_str(), At("work/").c_str());

    tString first;
    tString second;
    // The prefix is cut to three characters and followed by the result number in upper-case hex
    // and ".TMP". A "/" is added only when the folder does not already end in a separator, and the
    // name is created as an empty file.
    const int a = dm_.GetTempFileName(folder.c_str(), "abcdef", 0, first);
    const int b = dm_.GetTempFileName(At("work").c_str(), "x", 0, second);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_LE(a, 0xFFFF);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%sabc%X.TMP", folder.c_str(), a);
    EXPECT_STREQ(first.c_str(), expected);
    std::snprintf(expected, sizeof expected, "%s/x%X.TMP", At("work").c_str(), b);
    EXPECT_STREQ(second.c_str(), expected);
    struct stat st;
    ASSERT_EQ(::stat(first.c_str(), &st), 0) << "the name is taken by an empty file";
    EXPECT_EQ(st.st_size, 0);

    tString untouched("keep");
    // A missing folder gives 0 and leaves the output untouched.
    EXPECT_EQ(dm_.GetTempFileName(At("missing").c_str(), "abc", 0, untouched), 0);
    EXPECT_STREQ(untouched.c_str(), "keep");
    tString windows;
    // A drive-form folder keeps its given spelling and is joined with a backslash, and the new
    // file can be found through that name.
    EXPECT_GT(dm_.GetTempFileName("T:\\WORK", "tmp", 0, windows), 0);
    EXPECT_EQ(std::string(windows.c_str()).rfind("T:\\WORK\\tmp", 0), 0u) << windows.c_str();
    EXPECT_TRUE(dm_.FileFindInfo(windows.c_str(), nullptr, false));
}

// JoinPath skips null or empty parts and turns slashes into backslashes. It collapses runs of
// separators and appends the extension with no separator; a null first part leaves a leading
// backslash. The long row shows the result cut to 259 characters.
TEST(DiskManJoinPath, JoinsUpToFourPartsIntoABoundedBuffer) {
    const std::string longName(300, 'n');
    const struct {
        const char* first;
        const char* second;
        const char* third;
        const char* extension;
        std::string expected;
    } cases[] = {
        {"C:", "data", "report", ".txt", "C:\\data\\report.txt"},
        {"C:\\", "\\data\\", "report", ".txt", "C:\\data\\report.txt"},
        {"C:\\\\\\\\x", nullptr, nullptr, nullptr, "C:\\x"},
        {"C:/a", "b/c", "d", nullptr, "C:\\a\\b\\c\\d"},
        {"a", "", "b", nullptr, "a\\b"},
        {"a", "b", nullptr, ".ext", "a\\b.ext"},
        {nullptr, "b", "c", nullptr, "\\b\\c"},
        {nullptr, nullptr, nullptr, nullptr, ""},
        {"a", longName.c_str(), nullptr, nullptr, ("a\\" + longName).substr(0, 259)},
    };
    for (const auto& c : cases) {
        char buffer[kDiskManPathSize];
        // Filling the buffer with 'Z' first makes a missing terminator show up as a wrong string.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(JoinPath(c.first, c.second, c.third, c.extension, false, buffer), buffer);
        EXPECT_EQ(std::string(buffer), c.expected) << (c.first ? c.first : "(null)");
    }
}

} // namespace
