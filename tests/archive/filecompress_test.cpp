// The archive front: the format follows the archive name's extension.
#include "archive/filecompress.h"
#include "archive_fixture.h"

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

} // namespace
