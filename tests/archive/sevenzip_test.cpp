// 7z archives through t7zip and the engine on libarchive: archives 7zz makes with each coder,
// archives our code makes checked with 7zz, passwords, attributes and times, damage, and items
// that must not be extracted.
#include "archive/sevenzip.h"
#include "archive_fixture.h"
#include "platform/sevenzip_header.h"
#include "support/log_capture.h"
#include "support/many_entries_7z.h"

#include <map>
#include <sstream>

#include <archive.h>
#include <archive_entry.h>
#include <utime.h>

namespace {

using archivetest::ArchiveTest;
using archivetest::ListOf;
using archivetest::SampleBytes;
using archivetest::Texts;

// Logged once for each call given a nonempty password in these tests. The test below expects
// three: two from the Decompress calls and one from the List with "SECRET", none from the List
// with "".
const char kPasswordWarning[] =
    "\n[WARN ][SERVER] LZMA does not support password protected archives, password will be "
    "ignored";

class SevenZipTest : public ArchiveTest {
protected:
    // Every test starts with these three files: b.bin holds 60000 sample bytes and empty.txt holds
    // none.
    void SetUp() override {
        Write("src/a.txt", "alpha text\n");
        Write("src/empty.txt", "");
        Write("src/sub/b.bin", bin_);
    }

    // 7zz's own listing in the form t7zip::List gives: each path with '\' between folders,
    // then the size, empty for a folder.
    std::vector<std::string> SevenZipListing(const std::string& archive) const {
        std::string text;
        EXPECT_EQ(Run7zz({"l", "-slt", "-ba", archive}, "", &text), 0) << text;
        std::vector<std::string> listing;
        std::istringstream lines(text);
        std::string line, path, size;
        bool folder = false;
        // flush emits the record gathered so far as a path and size pair, and drops a record whose
        // path is empty. Each "Path = " line closes the previous record.
        const auto flush = [&] {
            if (path.empty()) return;
            // t7zip::List separates folders with '\', so the '/' in 7zz's output is changed to
            // match.
            for (char& c : path)
                if (c == '/') c = '\\';
            listing.push_back(path);
            // A folder's size is written as empty, matching t7zip::List.
            listing.push_back(folder ? "" : size);
            path.clear();
            folder = false;
        };
        while (std::getline(lines, line)) {
            // rfind from position 0 can only match at the start, so this is a starts-with test.
            if (line.rfind("Path = ", 0) == 0) {
                flush();
                path = line.substr(7);
            } else if (line.rfind("Size = ", 0) == 0) {
                size = line.substr(7);
            } else if (line.rfind("Attributes = D", 0) == 0) {
                folder = true;
            }
        }
        // The last record has no following Path line to close it, so it is flushed here.
        flush();
        return listing;
    }

    const std::string bin_ = SampleBytes(60000, 7);
    t7zip sevenZip_{&dm_};
};

TEST_F(SevenZipTest, ListsAndExtractsWhat7zzMakesWithEachCoder) {
    // The switches go to 7zz verbatim. bcj2 needs three LZMA coders after it, joined to it by the
    // -mb switches.
    const std::map<std::string, std::vector<std::string>> methods = {
        {"lzma", {"-m0=LZMA"}},
        {"lzma2", {"-m0=LZMA2"}},
        {"bcj", {"-m0=BCJ", "-m1=LZMA2"}},
        {"bcj2", {"-m0=BCJ2", "-m1=LZMA", "-m2=LZMA", "-m3=LZMA", "-mb0:1", "-mb0s1:2",
                  "-mb0s2:3"}},
        {"delta", {"-m0=Delta:4", "-m1=LZMA2"}},
        {"copy", {"-m0=Copy"}},
    };
    for (const auto& [name, switches] : methods) {
        SCOPED_TRACE(name);
        const std::string archive = At(name + ".7z");
        std::vector<std::string> args = {"a", "-t7z"};
        args.insert(args.end(), switches.begin(), switches.end());
        // 7zz runs inside src, so the stored names are relative, and sub is stored as a folder
        // plus sub/b.bin.
        args.insert(args.end(), {archive, "a.txt", "empty.txt", "sub"});
        std::string made;
        ASSERT_EQ(Run7zz(args, "src", &made), 0) << made;

        tStringList listing;
        EXPECT_EQ(sevenZip_.List(archive.c_str(), listing, ""), 0);
        // t7zip's listing must match 7zz's own, item for item and in order.
        EXPECT_EQ(Texts(listing), SevenZipListing(archive));

        const std::string out = "out-" + name;
        EXPECT_EQ(sevenZip_.Decompress(archive.c_str(), At(out).c_str(), ""), 0);
        EXPECT_EQ(Read(out + "/a.txt"), "alpha text\n");
        EXPECT_TRUE(Exists(out + "/empty.txt"));
        EXPECT_TRUE(Read(out + "/sub/b.bin") == bin_);
    }
}

TEST_F(SevenZipTest, PasswordsAreDroppedSoEncryptedArchivesFail) {
    // The first archive encrypts only its content; -mhe=on also encrypts the header, which hides
    // the names.
    ASSERT_EQ(Run7zz({"a", "-t7z", "-pSECRET", At("content.7z"), "a.txt"}, "src"), 0);
    ASSERT_EQ(Run7zz({"a", "-t7z", "-pSECRET", "-mhe=on", At("headers.7z"), "a.txt"}, "src"), 0);
    testsupport::LogCapture log;
    // Both calls return 1 even with the right password, because the password is dropped with a
    // warning.
    EXPECT_EQ(sevenZip_.Decompress(At("content.7z").c_str(), At("out1").c_str(), "SECRET"), 1);
    EXPECT_EQ(sevenZip_.Decompress(At("headers.7z").c_str(), At("out2").c_str(), "SECRET"), 1);
    tStringList hidden;
    // With the header encrypted, even the listing fails, and nothing is added to hidden.
    EXPECT_EQ(sevenZip_.List(At("headers.7z").c_str(), hidden, "SECRET"), 1);
    EXPECT_EQ(hidden.Count(), 0);
    tStringList listing;
    EXPECT_EQ(sevenZip_.List(At("content.7z").c_str(), listing, ""), 0)
        << "the names of an archive with encrypted content are readable";
    // 11 is the byte count of "alpha text\n".
    EXPECT_EQ(Texts(listing), (std::vector<std::string>{"a.txt", "11"}));
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{kPasswordWarning, kPasswordWarning,
                                                     std::string(kPasswordWarning) + "\n"}));
}

TEST_F(SevenZipTest, AnItemWithoutANameIsExtractedAsContent) {
    // -si makes 7zz read the item from standard input, fed here from b.bin, so the item is stored
    // with no name. It lists with an empty name and a size of 60000.
    ASSERT_EQ(Run7zz({"a", "-t7z", "-si", At("si.7z")}, "", nullptr, "src/sub/b.bin"), 0);
    tStringList listing;
    EXPECT_EQ(sevenZip_.List(At("si.7z").c_str(), listing, ""), 0);
    EXPECT_EQ(Texts(listing), (std::vector<std::string>{"", "60000"}));
    EXPECT_EQ(sevenZip_.Decompress(At("si.7z").c_str(), At("out").c_str(), ""), 0);
    EXPECT_TRUE(Read("out/[Content]") == bin_);
}

TEST_F(SevenZipTest, ExtractionReplacesFilesAndKeepsTimesAndReadOnly) {
    // ro.txt is made read-only and a.txt gets mtime 1000000000 before packing, so both reach the
    // archive.
    Write("src/ro.txt", "read only");
    ASSERT_EQ(::chmod(At("src/ro.txt").c_str(), 0444), 0);
    const struct utimbuf times{1000000000, 1000000000};
    ASSERT_EQ(::utime(At("src/a.txt").c_str(), &times), 0);
    ASSERT_EQ(Run7zz({"a", "-t7z", At("attr.7z"), "a.txt", "ro.txt"}, "src"), 0);

    // The targets already exist and one of them is read-only, so extraction has to replace them.
    Write("out/a.txt", "old");
    Write("out/ro.txt", "old");
    ASSERT_EQ(::chmod(At("out/ro.txt").c_str(), 0444), 0);
    EXPECT_EQ(sevenZip_.Decompress(At("attr.7z").c_str(), At("out").c_str(), ""), 0);
    EXPECT_EQ(Read("out/a.txt"), "alpha text\n");
    EXPECT_EQ(Read("out/ro.txt"), "read only") << "a read-only target is deleted first";
    struct stat st;
    ASSERT_EQ(::stat(At("out/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
    // a.txt was writable when packed and stays writable after extraction.
    EXPECT_NE(st.st_mode & 0200, 0u);
    ASSERT_EQ(::stat(At("out/ro.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u) << "the item's read-only attribute";
}

TEST_F(SevenZipTest, PacksWhat7zzReads) {
    testsupport::LogCapture log;
    // Names are stored relative to the prefix src/. The password "unused" is dropped with one
    // warning, which is why 7zz can test the archive without one.
    EXPECT_EQ(sevenZip_.Compress(At("made.7z").c_str(),
                                 ListOf({At("src/a.txt"), At("src/sub/b.bin"), At("src/sub")}),
                                 At("src/").c_str(), "unused"),
              0);
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{kPasswordWarning}));
    std::string tested;
    EXPECT_EQ(Run7zz({"t", At("made.7z")}, "", &tested), 0)
        << "not encrypted: 7zz has no password to give " << tested;
    // Items are listed in the order they were given, with the folder last.
    EXPECT_EQ(SevenZipListing(At("made.7z")),
              (std::vector<std::string>{"a.txt", "11", "sub\\b.bin", "60000", "sub", ""}));
    EXPECT_EQ(sevenZip_.Decompress(At("made.7z").c_str(), At("out").c_str(), ""), 0);
    EXPECT_EQ(Read("out/a.txt"), "alpha text\n");
    EXPECT_TRUE(Read("out/sub/b.bin") == bin_);

    // Both failures return 1, and the missing input leaves no archive behind.
    EXPECT_EQ(sevenZip_.Compress(At("made.7z").c_str(), ListOf({At("src/a.txt")}), "", ""), 1)
        << "an archive that exists is not replaced";
    EXPECT_EQ(sevenZip_.Compress(At("none.7z").c_str(), ListOf({At("src/missing")}), "", ""), 1);
    EXPECT_FALSE(Exists("none.7z"));
}

TEST_F(SevenZipTest, DamagedArchivesFail) {
    Write("src/c.txt", "CCCCCCCCCCCCCCCC");
    // Copy with -ms=off stores each file's bytes unchanged and apart. That lets the test find
    // c.txt's text and change one byte of it without touching a.txt.
    ASSERT_EQ(Run7zz({"a", "-t7z", "-m0=Copy", "-ms=off", At("two.7z"), "a.txt", "c.txt"}, "src"),
              0);
    std::string bytes = Read("two.7z");
    const std::size_t at = bytes.find("CCCCCCCC");
    ASSERT_NE(at, std::string::npos);
    // One changed stored byte leaves the archive readable but breaks c.txt's CRC.
    bytes[at] = 'X';
    Write("crc.7z", bytes);
    EXPECT_EQ(sevenZip_.Decompress(At("crc.7z").c_str(), At("out").c_str(), ""), 1)
        << "one item with a CRC error fails the extraction";
    EXPECT_EQ(Read("out/a.txt"), "alpha text\n") << "the other items are extracted";

    // Only the first half of two.7z's bytes is kept.
    Write("cut.7z", Read("two.7z").substr(0, bytes.size() / 2));
    Write("junk.7z", "7z? not at all");
    // Each bad archive fails both List and Decompress with 1, including one that does not exist.
    for (const char* name : {"cut.7z", "junk.7z", "missing.7z"}) {
        tStringList listing;
        EXPECT_EQ(sevenZip_.List(At(name).c_str(), listing, ""), 1) << name;
        EXPECT_EQ(sevenZip_.Decompress(At(name).c_str(), At("out2").c_str(), ""), 1) << name;
    }
}

// A 7z archive with one item of that name, written by libarchive as it is given.
void MakeSevenZip(const std::string& path, const std::string& name) {
    // libarchive stores the name as given, so names with .. parts, a leading / or a drive prefix
    // reach the archive unchanged. The item always holds the four bytes "evil".
    struct archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    // An ASSERT in a void helper returns from the helper only; the calling test then goes on.
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    struct archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, 4);
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    EXPECT_EQ(archive_write_data(a, "evil", 4), 4);
    archive_entry_free(e);
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

TEST_F(SevenZipTest, ItemsThatWouldLeaveTheFolderAreRefused) {
    // The absolute name sits at the filesystem root and carries the process id. That lets the test
    // check its absence afterwards without clashing with other runs.
    const std::string abs = "/nexal-7z-test-" + std::to_string(::getpid()) + ".txt";
    // The four escapes are a parent step, a parent step after descending, an absolute path, and
    // the same with a drive prefix.
    const std::string names[] = {"../evil.txt", "sub/../../evil.txt", abs, "C:" + abs};
    int n = 0;
    for (const std::string& name : names) {
        const std::string archive = At("bad" + std::to_string(n++) + ".7z");
        MakeSevenZip(archive, name);
        EXPECT_EQ(sevenZip_.Decompress(archive.c_str(), At("out").c_str(), ""), 1) << name;
    }
    EXPECT_FALSE(Exists("evil.txt"));
    EXPECT_NE(::access(abs.c_str(), F_OK), 0);

    MakeFolder("outside");
    MakeFolder("out");
    // out/link points at outside, so writing link/x.txt would follow the link out of the output
    // folder. The extraction must fail instead.
    ASSERT_EQ(::symlink(At("outside").c_str(), At("out/link").c_str()), 0);
    MakeSevenZip(At("link.7z"), "link/x.txt");
    EXPECT_EQ(sevenZip_.Decompress(At("link.7z").c_str(), At("out").c_str(), ""), 1);
    EXPECT_FALSE(Exists("outside/x.txt"));
}

// The numbers of a header, read before libarchive reserves memory for them: with the header
// packed by 7-Zip (LZMA), stored plainly, or written by libarchive; damage and a header past its
// bound refuse the archive.
TEST_F(SevenZipTest, TheHeadersNumbersAreReadBeforeTheEngineReadsThem) {
    // 7zz runs inside src, so ../ puts the archives in the test folder, and -mhc=off leaves
    // plain.7z's header uncompressed.
    ASSERT_EQ(Run7zz({"a", "-t7z", "-bd", "../packed.7z", "a.txt", "empty.txt", "sub"}, "src"), 0);
    ASSERT_EQ(
        Run7zz({"a", "-t7z", "-bd", "-mhc=off", "../plain.7z", "a.txt", "empty.txt", "sub"}, "src"),
        0);
    // A thousand empty entries from libarchive's writer: a small header that unpacks large.
    testsupport::WriteEmptyEntries7z(At("many.7z"), 1000);
    const struct {
        const char* archive;
        std::uint64_t files, folders, unpackStreams;
    } cases[] = {
        {"packed.7z", 4, 1, 2}, // a.txt, empty.txt, sub, sub/b.bin; two files with data
        {"plain.7z", 4, 1, 2},
        {"many.7z", 1000, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        sevenzip::HeaderCounts counts;
        std::string why;
        // A bound of 1 << 20 bytes is loose enough for every case. The call is then repeated with
        // one byte less than the header's own size, and it must fail with the exact reason.
        ASSERT_TRUE(sevenzip::ReadHeaderCounts(At(c.archive).c_str(), 1 << 20, &counts, &why))
            << why;
        EXPECT_EQ(counts.files, c.files);
        EXPECT_EQ(counts.folders, c.folders);
        EXPECT_EQ(counts.unpackStreams, c.unpackStreams);
        EXPECT_GT(counts.headerBytes, 0u);
        EXPECT_FALSE(sevenzip::ReadHeaderCounts(At(c.archive).c_str(), counts.headerBytes - 1,
                                                &counts, &why));
        EXPECT_EQ(why, "its header is larger than the bound allows");
    }
    // Every byte of the start and the (packed) header changed in turn: any answer but a crash
    // or a read past it.
    std::string bytes = Read("packed.7z");
    std::uint64_t headerAt = 0;
    // The eight bytes from offset 12 are read as a little-endian number, most significant byte
    // first in the loop. The next loop takes 32 plus that number as the header's start.
    for (int i = 7; i >= 0; --i)
        headerAt = headerAt << 8 | static_cast<unsigned char>(bytes[12 + i]);
    // The index walks from 8 through 32 one byte at a time, then jumps to 32 + headerAt and walks
    // to the end. With headerAt 100 it visits 8..32, then 132, 133 and on, leaving the packed data
    // between them unchanged.
    for (std::size_t i = 8; i < bytes.size(); i = i == 32 ? 32 + headerAt : i + 1) {
        std::string damaged = bytes;
        // XOR with the nonzero 0xA5 always changes the byte, so each step damages exactly one
        // byte.
        damaged[i] = static_cast<char>(damaged[i] ^ 0xA5);
        Write("damaged.7z", damaged);
        sevenzip::HeaderCounts counts;
        std::string why;
        // The result is ignored, since the call need only return without crashing or reading past
        // the file.
        sevenzip::ReadHeaderCounts(At("damaged.7z").c_str(), 1 << 20, &counts, &why);
    }
    Write("none.7z", "no archive");
    sevenzip::HeaderCounts counts;
    std::string why;
    // A file without the 7z signature is refused with its own reason.
    EXPECT_FALSE(sevenzip::ReadHeaderCounts(At("none.7z").c_str(), 1 << 20, &counts, &why));
    EXPECT_EQ(why, "it is no 7z archive");
}

} // namespace
