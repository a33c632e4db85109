// Listings with attribute-letter filters and wildcard patterns, look-ups, and the attribute
// bits and letters of the entries.
#include "diskman_fixture.h"
#include "lib_base/diskman_local.h"
#include "support/scoped_env.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Collects names from position from onward, so a caller can skip the entries of an earlier
// listing.
std::vector<std::string> Names(const tFileList& list, int from = 0) {
    std::vector<std::string> names;
    for (int i = from; i < list.Count(); ++i)
        names.push_back(list.Get(i)->GetName().c_str());
    return names;
}

// a.txt and B.TXT are plain files, ro.txt is read-only, .hidden a hidden file, sub a folder,
// .hdir a hidden folder, link a symbolic link to sub; sub holds one file.
class DiskManListingTest : public dmtest::DiskManTest {
protected:
    // pattern_ is an absolute "*" pattern in the temporary folder, which every test in this
    // fixture lists.
    void SetUp() override {
        DiskManTest::SetUp();
        Write("a.txt", "aaaa");
        Write("B.TXT", "bb");
        Write("ro.txt", "r");
        ASSERT_EQ(::chmod(At("ro.txt").c_str(), 0444), 0);
        Write(".hidden", "h");
        ASSERT_EQ(::mkdir(At("sub").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(At(".hdir").c_str(), 0755), 0);
        Write("sub/inner", "i");
        // The link target is the relative name "sub", which the host resolves against the link's
        // own folder.
        ASSERT_EQ(::symlink("sub", At("link").c_str()), 0);
        pattern_ = At("*");
    }

    std::string pattern_;
};

// With no letters, empty or null, only plain files that are not hidden are listed. D adds folders,
// with "." and "..", and adds the link because it leads to a folder. H adds hidden entries.
// Letters are case-blind, and R, A, X and Z add nothing. The expected vectors also fix the order:
// case-blind alphabetical.
TEST_F(DiskManListingTest, DirectoryLettersAskForFoldersHiddenAndSystemEntries) {
    const struct {
        const char* letters;
        std::vector<std::string> names;
    } cases[] = {
        {"", {"a.txt", "B.TXT", "ro.txt"}},
        {nullptr, {"a.txt", "B.TXT", "ro.txt"}},
        {"D", {".", "..", "a.txt", "B.TXT", "link", "ro.txt", "sub"}},
        {"d", {".", "..", "a.txt", "B.TXT", "link", "ro.txt", "sub"}},
        {"H", {".hidden", "a.txt", "B.TXT", "ro.txt"}},
        {"DH", {".", "..", ".hdir", ".hidden", "a.txt", "B.TXT", "link", "ro.txt", "sub"}},
        {"hdS", {".", "..", ".hdir", ".hidden", "a.txt", "B.TXT", "link", "ro.txt", "sub"}},
        {"RAXZ", {"a.txt", "B.TXT", "ro.txt"}},
    };
    // Each row uses a fresh list, so the returned count must equal the list's size.
    for (const auto& c : cases) {
        tFileList list;
        const int count = dm_.Directory(pattern_.c_str(), c.letters, list, false);
        EXPECT_EQ(Names(list), c.names) << (c.letters ? c.letters : "null");
        EXPECT_EQ(count, list.Count());
    }
}

// DirectoryAttr treats the letters as a mask and lists an entry only if every bit it carries is in
// the mask. "NA" drops ro.txt because R is absent, and P lets in the link's reparse bit. Repeated
// letters change nothing, an empty mask lists everything, and unknown letters match nothing.
TEST_F(DiskManListingTest, DirectoryAttrListsEntriesWhoseBitsLieInsideTheMask) {
    const struct {
        const char* letters;
        std::vector<std::string> names;
    } cases[] = {
        {"NA", {"a.txt", "B.TXT"}},
        {"nnaaNA", {"a.txt", "B.TXT"}},
        {"RA", {"a.txt", "B.TXT", "ro.txt"}},
        {"D", {".", "..", "sub"}},
        {"DP", {".", "..", "link", "sub"}},
        {"HA", {".hidden", "a.txt", "B.TXT"}},
        {"", {".", "..", ".hdir", ".hidden", "a.txt", "B.TXT", "link", "ro.txt", "sub"}},
        {"QWY", {}},
        {"V", {}}, // only entries without any bit, which this host never makes
    };
    for (const auto& c : cases) {
        tFileList list;
        const int count = dm_.DirectoryAttr(pattern_.c_str(), c.letters, list, false);
        EXPECT_EQ(Names(list), c.names) << c.letters;
        EXPECT_EQ(count, list.Count());
    }
    // A V among the letters makes Directory list exactly as DirectoryAttr does.
    for (const char* letters : {"V", "VD", "NAV"}) {
        tFileList viaDirectory;
        tFileList viaAttr;
        EXPECT_EQ(dm_.Directory(pattern_.c_str(), letters, viaDirectory, false),
                  dm_.DirectoryAttr(pattern_.c_str(), letters, viaAttr, false));
        EXPECT_EQ(Names(viaDirectory), Names(viaAttr)) << letters;
    }
}

// a.txt gets access time 1600000000 and modification time 1650000000, so the check below shows
// which of the two GetTime reports.
TEST_F(DiskManListingTest, EntriesCarryTheirSizeTimeAndBits) {
    const struct timespec times[2] = {{1600000000, 0}, {1650000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, At("a.txt").c_str(), times, 0), 0);
    // B.TXT grows to 5 GiB = 5368709120 bytes. Minus 4 × 4294967296, that leaves 1073741824 = 1 <<
    // 30, the size the entry is expected to report.
    std::filesystem::resize_file(At("B.TXT"), 5ULL << 30); // sparse: no disk is used
    tFileList list;
    dm_.DirectoryAttr(pattern_.c_str(), "", list, false);
    const struct {
        const char* name;
        int size;
        int attributes;
    } cases[] = {
        {"a.txt", 4, FATTR_ARCHIVE},
        {"B.TXT", 1 << 30, FATTR_ARCHIVE}, // the low 32 bits of 5 GiB
        {"ro.txt", 1, FATTR_READONLY | FATTR_ARCHIVE},
        {".hidden", 1, FATTR_HIDDEN | FATTR_ARCHIVE},
        {"sub", 0, FATTR_DIRECTORY},
        {".hdir", 0, FATTR_HIDDEN | FATTR_DIRECTORY},
        {"link", 0, FATTR_DIRECTORY | FATTR_REPARSE_POINT},
    };
    for (const auto& c : cases) {
        // The whole list is scanned, and if the name appeared twice the last match would win.
        const tFileInfo* found = nullptr;
        for (int i = 0; i < list.Count(); ++i)
            if (list.Get(i)->GetName() == c.name) found = list.Get(i);
        ASSERT_NE(found, nullptr) << c.name;
        // The checks run on a copy, so the copy must keep size, time and bits.
        tFileInfo copy = *found;
        EXPECT_EQ(copy.GetSize(), c.size) << c.name;
        EXPECT_EQ(copy.GetAttributes(), c.attributes) << c.name;
        if (copy.GetName() == "a.txt") {
            EXPECT_EQ(copy.GetTime(), 1650000000) << "the last-write time";
        }
    }
}

// Matching ignores case on both sides. Without D no folder is listed, which is why "s*" finds
// nothing. "*." wants names with no dot, and every such name here is a folder or the link.
TEST_F(DiskManListingTest, WildcardsMatchWithoutRegardToCase) {
    const struct {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*.txt", {"a.txt", "B.TXT", "ro.txt"}},
        {"?.TxT", {"a.txt", "B.TXT"}},
        {"*.*", {"a.txt", "B.TXT", "ro.txt"}}, // names without a dot too, but those are folders
        {"s*", {}},
        {"*.", {}},
        {"a.txt", {"a.txt"}},
        {"A.TXT", {"a.txt"}}, // the name as it stands on the disk
        {"*x*", {"a.txt", "B.TXT", "ro.txt"}},
        {"nothing*", {}},
    };
    for (const auto& c : cases) {
        tFileList list;
        dm_.Directory(At(c.pattern).c_str(), "", list, false);
        EXPECT_EQ(Names(list), c.names) << c.pattern;
    }
    // With D, "*." finds the dot-less names: ".", "..", the link and sub.
    tFileList folders;
    dm_.Directory(At("*.").c_str(), "D", folders, false);
    EXPECT_EQ(Names(folders), (std::vector<std::string>{".", "..", "link", "sub"}));
    tFileList inside;
    // The folder part of the pattern may use backslashes and other case and still reaches sub.
    dm_.Directory((dir_.Path() + "\\SUB\\*.*").c_str(), "", inside, false);
    EXPECT_EQ(Names(inside), (std::vector<std::string>{"inner"})) << "backslashes, capitals";
}

// Directory appends to the list without clearing it. Its result counts only what that call added,
// 3 and not 4, and a missing folder adds nothing and returns 0.
TEST_F(DiskManListingTest, ASecondListingAppendsAfterTheFirst) {
    tFileList list;
    EXPECT_EQ(dm_.Directory(At("a.txt").c_str(), "", list, false), 1);
    EXPECT_EQ(dm_.Directory(At("*.TXT").c_str(), "", list, false), 3);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"a.txt", "a.txt", "B.TXT", "ro.txt"}));
    EXPECT_EQ(dm_.Directory(At("missing/*").c_str(), "D", list, false), 0);
    EXPECT_EQ(list.Count(), 4);
}

// Each spelling of the bare C root gives one made-up entry named exactly as given, with only the
// directory bit, and only when D is among the letters. Q with its variable removed gives nothing.
TEST_F(DiskManListingTest, ADriveThatCannotBeSearchedIsMadeUp) {
    testsupport::ScopedEnv unmapped("NEXAL_DRIVE_Q", std::nullopt);
    for (const char* root : {"C:", "c:/", "C:\\"}) {
        tFileList list;
        EXPECT_EQ(dm_.Directory(root, "D", list, false), 1) << root;
        ASSERT_EQ(list.Count(), 1);
        EXPECT_STREQ(list.Get(0)->GetName().c_str(), root);
        EXPECT_EQ(list.Get(0)->GetAttributes(), FATTR_DIRECTORY);
        EXPECT_EQ(dm_.Directory(root, "", list, false), 0) << "a folder needs the letter D";
    }
    tFileList list;
    EXPECT_EQ(dm_.Directory("Q:", "D", list, false), 0) << "a drive without a folder";
    EXPECT_EQ(list.Count(), 0);

    // FindFirst on such a root returns a null handle, yet fills entry and sets madeUp. The entry
    // has size 0 and a positive time.
    tFileInfo entry;
    bool madeUp = false;
    EXPECT_EQ(dm_.FindFirst("C:", entry, false, false, &madeUp), nullptr);
    EXPECT_TRUE(madeUp);
    EXPECT_EQ(entry.GetSize(), 0);
    EXPECT_GT(entry.GetTime(), 0);
}

// FindFirst fills entry with the first match and returns a handle, and FindNext fills the next
// match until it returns false. FindClose also accepts null. When nothing matches, FindFirst
// returns null and leaves entry as it was.
TEST_F(DiskManListingTest, FindWalksTheEntriesInOrder) {
    tFileInfo entry;
    tFindHandle find = dm_.FindFirst(At("*.txt").c_str(), entry, false, false, nullptr);
    ASSERT_NE(find, nullptr);
    std::vector<std::string> names{entry.GetName().c_str()};
    while (dm_.FindNext(find, entry))
        names.push_back(entry.GetName().c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "B.TXT", "ro.txt"}));
    EXPECT_TRUE(dm_.FindClose(find));
    EXPECT_TRUE(dm_.FindClose(nullptr));
    tFileInfo untouched("keep", 7, 0, 0);
    EXPECT_EQ(dm_.FindFirst(At("zz*").c_str(), untouched, false, false, nullptr), nullptr);
    EXPECT_STREQ(untouched.GetName().c_str(), "keep");
}

// FileFindInfo trims blanks, ignores case, and resolves a relative path against the process
// folder. It keeps a missing file (161) apart from a missing parent (430).
TEST_F(DiskManListingTest, FindInfoLooksUpOnePath) {
    EXPECT_TRUE(dm_.FileFindInfo(("  " + At("a.txt") + "  ").c_str(), nullptr, false));
    EXPECT_TRUE(dm_.FileFindInfo(At("SUB/INNER").c_str(), nullptr, false));
    EXPECT_TRUE(dm_.FileFindInfo("ro.txt", nullptr, false));
    EXPECT_FALSE(dm_.FileFindInfo(At("missing.txt").c_str(), nullptr, false));
    EXPECT_EQ(dm_.LastError(), 161);
    EXPECT_FALSE(dm_.FileFindInfo(At("no/such").c_str(), nullptr, false));
    EXPECT_EQ(dm_.LastError(), 430);
}

// AttrLetters writes one letter per set bit, in the fixed order the 0x3FF7 row shows. The result
// replaces whatever text held before, so "old" never survives.
TEST(DiskManAttributes, LettersAndHostBits) {
    const struct {
        int bits;
        const char* letters;
    } letters[] = {
        {FATTR_READONLY | FATTR_ARCHIVE, "AR"},
        {FATTR_OFFLINE, "OV"},
        {0, ""},
        {0x3FF7, "NHSADCREIOPZTV"},
        {FATTR_SPARSE | FATTR_DIRECTORY, "DZ"},
    };
    for (const auto& c : letters) {
        tString text("old");
        EXPECT_STREQ(tFileInfo::AttrLetters(tFileInfo("x", 0, 0, c.bits), text).c_str(), c.letters);
    }
    // HostToFileAttr passes some host bits through unchanged, moves others (0x4000 to 0x0040,
    // 0x0008 to 0x1000) and drops some (0x0040, 0x8000). With all host bits set it gives 0x4FF7.
    const struct {
        std::uint32_t host;
        int entry;
    } bits[] = {
        {0x0001, 0x0001},          {0x0010, 0x0010},      {0x4000, 0x0040}, {0x0008, 0x1000},
        {0x1000, 0x1000},          {0x0040, 0},           {0x8000, 0},      {0x2000, 0x2000},
        {0x0020 | 0x0400, 0x0420}, {0xFFFFFFFFu, 0x4FF7},
    };
    for (const auto& c : bits)
        EXPECT_EQ(HostToFileAttr(c.host), c.entry) << std::hex << c.host;
    // Host bits 0x0008 and 0x1000 both map to the one entry bit 0x1000, so the reverse map sets
    // both, and offline becomes 0x1008.
    EXPECT_EQ(FileAttrToHost(FATTR_OFFLINE), 0x1008u);
    EXPECT_EQ(FileAttrToHost(FATTR_ENCRYPTED), 0x4000u);
    EXPECT_EQ(FileAttrToHost(FATTR_READONLY | FATTR_DIRECTORY), 0x11u);
}

// For a missing file GetFileAttr reports 0x4FF7, the same value that all host bits set would map
// to.
TEST_F(DiskManListingTest, GetFileAttrOfTheImplementation) {
    tDiskManLocalAbs* local = CreateDiskManLocalAbs("", "");
    tFileInfo entry;
    EXPECT_EQ(local->GetFileAttr("ro.txt", entry).GetAttributes(), FATTR_READONLY | FATTR_ARCHIVE);
    EXPECT_EQ(local->GetFileAttr("missing", entry).GetAttributes(), 0x4FF7);
    delete local;
}

} // namespace
