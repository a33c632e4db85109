// The archive front: the format follows the archive name's extension.
#include "archive/filecompress.h"
#include "archive_fixture.h"
#include "platform/files_extract.h"

namespace {

using archivetest::ArchiveTest;
using archivetest::ListOf;
using archivetest::Texts;

TEST(ArchiveKindTest, TheTextAfterTheLastDotPicksTheFormat) {
    const struct {
        const char* name;
        int kind;
    } cases[] = {
        {"data.7z", 1},          {"DATA.7Z", 1},          {"x.7Z", 1},
        {"c:\\dir\\a.b.7z", 1},  {"replay.orxreplay", 0}, {"a.zip", 0},
        {"dir.old\\archive", 0}, {"archive.7z.bak", 0},   {"noext", -1},
        {"", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tFileCompress::ArchiveKind(c.name), c.kind) << c.name;
}

TEST_F(ArchiveTest, TheFrontSendsEachNameToItsWrapper) {
    Write("src/a.txt", "alpha");
    tFileCompress front(&dm_);
    // The same 7z archive under two names: only the 7z wrapper can read it.
    ASSERT_EQ(Run7zz({"a", "-t7z", At("one.7Z"), "a.txt"}, "src"), 0);
    ASSERT_EQ(Run7zz({"a", "-t7z", At("one.zip"), "a.txt"}, "src"), 0);
    tStringList listing;
    EXPECT_EQ(front.List(At("one.7Z").c_str(), listing, nullptr), 0);
    EXPECT_EQ(Texts(listing), (std::vector<std::string>{"a.txt", "5"}));
    EXPECT_EQ(front.List(At("one.zip").c_str(), listing, nullptr), -1) << "zip's status";

    EXPECT_EQ(front.Compress(At("packed.zip").c_str(), ListOf({At("src/a.txt")}), "", "pw"), 0);
    EXPECT_EQ(front.Decompress(At("packed.zip").c_str(), At("src").c_str(), "pw"), 0);
    // Traditional encryption has no password check: the wrong key shows as garbage, which zlib
    // refuses (-3), runs out of input before its stream ends (-5) or, once in a while, inflates
    // into bytes whose CRC does not match (-105).
    const int wrong = front.Decompress(At("packed.zip").c_str(), At("src").c_str(), "bad");
    EXPECT_TRUE(wrong == -3 || wrong == -5 || wrong == -105) << wrong;
    EXPECT_EQ(front.Compress(At("packed.7z").c_str(), ListOf({At("src/a.txt")}),
                             At("src").c_str(), ""),
              0);
    EXPECT_EQ(front.Decompress(At("packed.7z").c_str(), At("out").c_str(), ""), 0);
    EXPECT_EQ(Read("out/a.txt"), "alpha");

    MakeFolder("nodot");
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(At("nodot").c_str()), 0);
    EXPECT_EQ(front.Compress("archive", ListOf({At("src/a.txt")}), "", ""), -1);
    EXPECT_EQ(front.Decompress("archive", At("out").c_str(), ""), -1);
    EXPECT_EQ(front.List("archive", listing, ""), -1);
    ASSERT_EQ(::chdir(previous), 0);
    std::free(previous);
    EXPECT_FALSE(Exists("nodot/archive"));
    EXPECT_FALSE(Exists("nodot/archive.zip"));
}

// The bounds of an extraction hold while it writes, whatever the listing said: each format
// stops at the first entry past a bound, names it, and writes nothing of the entries after it.
TEST_F(ArchiveTest, AnExtractionStopsAtItsBoundsWhileWriting) {
    Write("src/a.txt", std::string(10, 'a'));
    Write("src/b.txt", std::string(3000, 'b'));
    Write("src/c.txt", std::string(10, 'c'));
    tFileCompress front(&dm_);
    const tStringList files = ListOf({At("src/a.txt"), At("src/b.txt"), At("src/c.txt")});
    using Bound = winfs::ExtractBudget::Bound;
    const struct {
        const char* what;
        winfs::ExtractBudget::Bounds bounds;
        Bound exceeded;
        std::string entry;
    } cases[] = {
        // A 7z header's numbers are read before the engine opens it: it stops there.
        {"entries", {2, 1000000, 1000000}, Bound::Entries, ""},
        {"an entry's bytes", {10, 1000, 1000000}, Bound::EntryBytes, "b.txt"},
        {"all bytes", {10, 1000000, 3015}, Bound::TotalBytes, "c.txt"},
        {"within", {3, 3000, 3020}, Bound::None, ""},
    };
    for (const char* archive : {"bounded.zip", "bounded.7z"}) {
        ASSERT_EQ(front.Compress(At(archive).c_str(), files, At("src").c_str(), ""), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(archive) + ": " + c.what);
            const std::string out = std::string("out-") + archive + "-" + c.what;
            MakeFolder(out);
            winfs::ExtractBudget budget(c.bounds);
            front.SetBudget(&budget);
            const int status = front.Decompress(At(archive).c_str(), At(out).c_str(), "");
            EXPECT_EQ(status == 0, c.exceeded == Bound::None);
            EXPECT_EQ(budget.Exceeded(), c.exceeded);
            const bool sevenZip = std::string(archive) == "bounded.7z";
            EXPECT_EQ(budget.Entry(),
                      c.exceeded == Bound::Entries ? (sevenZip ? At(archive) : "c.txt") : c.entry);
            if (c.exceeded != Bound::None) {
                EXPECT_NE(Read(out + "/c.txt"), std::string(10, 'c'));
            }
            if (c.exceeded == Bound::EntryBytes) {
                EXPECT_NE(Read(out + "/b.txt").size(), 3000u);
            }
        }
        // A listing declares the same and says no before anything is written.
        winfs::ExtractBudget budget({2, 1000000, 1000000});
        front.SetBudget(&budget);
        tStringList listing;
        EXPECT_NE(front.List(At(archive).c_str(), listing, ""), 0);
        EXPECT_EQ(budget.Exceeded(), Bound::Entries);
        front.SetBudget(nullptr);
    }
}

} // namespace
