// Zip archives through tZip: archives made here with QuaZip and with 7zz, archives our code
// writes checked with 7zz, passwords, stored names, and entries that must not be extracted.
#include "archive/zip.h"
#include "archive_fixture.h"
#include "support/scoped_env.h"

#include <QDateTime>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>
#include <zlib.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

using archivetest::ArchiveTest;
using archivetest::ListOf;
using archivetest::SampleBytes;
using archivetest::Texts;

// One entry for MakeZip: method 0 stores the data, and the default deflates it.
struct Entry {
    std::string name;
    std::string data;
    int method = Z_DEFLATED;
};

// An archive written with QuaZip's own classes, entry names taken byte for byte.
void MakeZip(const std::string& path, const std::vector<Entry>& entries) {
    QuaZip zip(QString::fromStdString(path));
    ASSERT_TRUE(zip.open(QuaZip::mdCreate));
    for (const Entry& e : entries) {
        QuaZipFile file(&zip);
        // fromLatin1 maps each byte to one character, so names with backslashes, .. or a drive
        // prefix reach the archive unchanged.
        const QuaZipNewInfo info(QString::fromLatin1(e.name.c_str()));
        // A stored entry is written with level 0, and a deflated one with zlib's default level.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly, info, nullptr, 0, e.method,
                              e.method == 0 ? 0 : Z_DEFAULT_COMPRESSION));
        file.write(e.data.data(), static_cast<qint64>(e.data.size()));
        file.close();
    }
    zip.close();
}

class ZipTest : public ArchiveTest {
protected:
    tZip zip_{&dm_};
};

TEST_F(ZipTest, ListsNameAndSizeOfEveryEntryInOrder) {
    // The sizes expected below are the byte counts of the data: 10 for "1.2.3.4.56" and 0 for the
    // empty entry.
    MakeZip(At("replay.orxreplay"), {{"VERSION.TXT", "1.2.3.4.56"}, {"EXECUTIONSINFO.TXT", ""}});
    tStringList listing;
    EXPECT_EQ(zip_.List(At("replay.orxreplay").c_str(), listing, nullptr), 0);
    EXPECT_EQ(Texts(listing),
              (std::vector<std::string>{"VERSION.TXT", "10", "EXECUTIONSINFO.TXT", "0"}));

    tStringList none;
    // A missing or unreadable archive gives -1 and leaves the listing empty.
    EXPECT_EQ(zip_.List(At("missing.zip").c_str(), none, nullptr), -1);
    Write("junk.zip", "not a zip archive at all");
    EXPECT_EQ(zip_.List(At("junk.zip").c_str(), none, nullptr), -1);
    EXPECT_EQ(none.Count(), 0);
}

TEST_F(ZipTest, PacksWhatSevenZipReadsAndUnpacksItAgain) {
    const std::string big = SampleBytes(100000, 1);
    Write("src/a.txt", "alpha");
    Write("src/dir/b.bin", big);
    // Each pass packs the same two files, once without a password and once with one. The password
    // also becomes part of the archive and output folder names.
    for (const char* password : {"", "s3cret"}) {
        SCOPED_TRACE(password);
        const std::string archive = At(std::string("packed") + password + ".zip");
        EXPECT_EQ(zip_.Compress(archive.c_str(),
                                ListOf({At("src/a.txt"), At("src/dir/b.bin")}),
                                At("src/").c_str(), password),
                  0);
        // 7zz asks for a password it was not given, and fails without a terminal.
        const std::string key = std::string("-p") + (*password ? password : "unused");
        std::string listing;
        EXPECT_EQ(Run7zz({"l", "-slt", "-ba", key, archive}, "", &listing), 0) << listing;
        EXPECT_NE(listing.find("Path = a.txt\n"), std::string::npos) << listing;
        EXPECT_NE(listing.find("Path = dir/b.bin\n"), std::string::npos) << listing;
        // 7zz reports the entries as encrypted exactly when a password was given.
        EXPECT_NE(listing.find(*password ? "Encrypted = +" : "Encrypted = -"),
                  std::string::npos);
        std::string tested;
        EXPECT_EQ(Run7zz({"t", key, archive}, "", &tested), 0) << tested;

        const std::string out = std::string("out") + password;
        // The output folder is made before Decompress; the tests in this file make the folder
        // first before every extraction expected to succeed.
        MakeFolder(out);
        EXPECT_EQ(zip_.Decompress(archive.c_str(), At(out).c_str(), password), 0);
        EXPECT_EQ(Read(out + "/a.txt"), "alpha");
        EXPECT_TRUE(Read(out + "/dir/b.bin") == big) << "the folder comes without a folder entry";
    }
}

TEST_F(ZipTest, PasswordsOfArchivesMadeBySevenZip) {
    const std::string data = SampleBytes(20000, 2);
    Write("src/logs/a.txt", data);
    ASSERT_EQ(Run7zz({"a", "-tzip", "-pRight", At("locked.zip"), "logs"}, "src"), 0);
    ASSERT_EQ(Run7zz({"a", "-tzip", At("open.zip"), "logs"}, "src"), 0);
    // The five cases are the right, a wrong and an empty password on the locked archive, and no
    // password or an extra one on the open archive.
    const struct {
        const char* archive;
        const char* password;
        bool extracts;
    } cases[] = {
        {"locked.zip", "Right", true}, {"locked.zip", "wrong", false},
        {"locked.zip", "", false},     {"open.zip", "", true},
        {"open.zip", "ignored", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = "out" + std::to_string(n++);
        MakeFolder(out);
        const int status = zip_.Decompress(At(c.archive).c_str(), At(out).c_str(), c.password);
        if (c.extracts) {
            EXPECT_EQ(status, 0) << c.archive << " " << c.password;
            EXPECT_TRUE(Read(out + "/logs/a.txt") == data);
        } else {
            // Any failure here is a negative status; the exact code is not checked.
            EXPECT_LT(status, 0) << c.archive << " " << c.password;
        }
    }
    tStringList listing;
    // The listing includes the folder entry "logs/" that 7zz stored, with size 0.
    EXPECT_EQ(zip_.List(At("locked.zip").c_str(), listing, nullptr), 0)
        << "a listing needs no password";
    EXPECT_EQ(Texts(listing), (std::vector<std::string>{"logs/", "0", "logs/a.txt", "20000"}));
}

TEST_F(ZipTest, StoredNamesLoseThePrefixTheDriveAndLeadingSeparators) {
    // While drive lives, the test folder stands for drive Q:, so Q:\base\dir\f.txt is the file
    // written just below.
    testsupport::ScopedEnv drive("NEXAL_DRIVE_Q", dir_.Path());
    Write("base/dir/f.txt", "file");
    // A matching prefix is cut from the stored name. An empty or unrelated prefix cuts only the
    // drive and the leading separator, which leaves "base\dir\f.txt".
    const struct {
        const char* path;
        const char* prefix;
        const char* stored;
    } cases[] = {
        {"Q:\\base\\dir\\f.txt", "Q:\\base\\", "dir\\f.txt"},
        {"Q:\\base\\dir\\f.txt", "", "base\\dir\\f.txt"},
        {"Q:\\base\\dir\\f.txt", "\\other\\", "base\\dir\\f.txt"},
        // A relative path is taken from the prefix folder.
        {"dir\\f.txt", "Q:\\base", "dir\\f.txt"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string archive = At("names" + std::to_string(n++) + ".zip");
        // Stored names keep '\' between folders, as the listing shows.
        ASSERT_EQ(zip_.Compress(archive.c_str(), ListOf({c.path}), c.prefix, ""), 0) << c.path;
        tStringList listing;
        EXPECT_EQ(zip_.List(archive.c_str(), listing, nullptr), 0);
        EXPECT_EQ(Texts(listing), (std::vector<std::string>{c.stored, "4"})) << c.path;
    }
}

TEST_F(ZipTest, ArchiveNamesAndFilesThatCannotBePacked) {
    testsupport::ScopedEnv drive("NEXAL_DRIVE_Q", dir_.Path());
    Write("f.txt", "x");
    MakeFolder("my.dir");
    // "Q:\out" has no dot anywhere, so .zip is added.
    EXPECT_EQ(zip_.Compress("Q:\\out", ListOf({At("f.txt")}), "", ""), 0);
    EXPECT_TRUE(Exists("out.zip"));
    EXPECT_EQ(zip_.Compress("Q:\\my.dir\\out", ListOf({At("f.txt")}), "", ""), 0);
    EXPECT_TRUE(Exists("my.dir/out")) << "the dot test covers the whole name";
    EXPECT_FALSE(Exists("my.dir/out.zip"));

    // One missing file fails the whole archive with -1. A folder as input, or an archive in a
    // folder that does not exist, fails the same way.
    EXPECT_EQ(zip_.Compress(At("a.zip").c_str(), ListOf({At("f.txt"), At("missing")}), "", ""),
              -1);
    EXPECT_EQ(zip_.Compress(At("b.zip").c_str(), ListOf({At("my.dir")}), "", ""), -1)
        << "a folder is no file";
    EXPECT_EQ(zip_.Compress("Q:\\no\\such\\folder\\c.zip", ListOf({At("f.txt")}), "", ""), -1);
}

TEST_F(ZipTest, EntryTimeIsTheFilesLocalModificationTime) {
    Write("t.txt", "time");
    const time_t when = 1600000000; // an even second, as a DOS time keeps them
    const struct utimbuf times{when, when};
    ASSERT_EQ(::utime(At("t.txt").c_str(), &times), 0);
    ASSERT_EQ(zip_.Compress(At("t.zip").c_str(), ListOf({At("t.txt")}), "", ""), 0);
    QuaZip zip(QString::fromStdString(At("t.zip")));
    ASSERT_TRUE(zip.open(QuaZip::mdUnzip));
    ASSERT_TRUE(zip.goToFirstFile());
    QuaZipFileInfo64 info;
    ASSERT_TRUE(zip.getCurrentFileInfo(&info));
    // QuaZip gives back the entry's time equal to when read as local time.
    EXPECT_EQ(info.dateTime, QDateTime::fromSecsSinceEpoch(when));

    unsigned long dos = 0;
    EXPECT_EQ(DosFileTime(At("t.txt").c_str(), &dos), 1);
    const QDateTime local = QDateTime::fromSecsSinceEpoch(when);
    const QDate d = local.date();
    const QTime t = local.time();
    // The DOS date packs year minus 1980 from bit 9, the month from bit 5 and the day in the low
    // bits. For example, year offset 21, month 2 and day 3 give 10752 + 64 + 3 = 10819.
    const unsigned long date = ((d.year() - 1980) << 9) | (d.month() << 5) | d.day();
    // The time packs the hour from bit 11, the minute from bit 5 and the seconds halved. So 41
    // seconds would be stored as 20 and read back as 40.
    EXPECT_EQ(dos, (date << 16) | (t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    // A missing file makes DosFileTime return 0.
    EXPECT_EQ(DosFileTime(At("missing").c_str(), &dos), 0);
}

TEST_F(ZipTest, EntriesThatWouldLeaveTheFolderAreRefused) {
    const std::string abs = "/nexal-zip-test-" + std::to_string(::getpid()) + ".txt";
    const std::string names[] = {"../evil.txt",     "..\\evil.txt", "a/../../evil.txt",
                                 abs,               "\\" + abs.substr(1),
                                 "C:" + abs,        "../"};
    int n = 0;
    for (const std::string& name : names) {
        const std::string archive = At("bad" + std::to_string(n) + ".zip");
        const std::string out = "out" + std::to_string(n++);
        // Each archive puts a good entry before the bad one, so the refusal happens part way
        // through.
        MakeZip(archive, {{"first.txt", "ok"}, {name, "evil"}});
        MakeFolder(out);
        EXPECT_EQ(zip_.Decompress(archive.c_str(), At(out).c_str(), ""), -1) << name;
        EXPECT_EQ(Read(out + "/first.txt"), "ok") << "entries before the bad one stay";
    }
    EXPECT_FALSE(Exists("evil.txt"));
    EXPECT_NE(::access(abs.c_str(), F_OK), 0);
}

TEST_F(ZipTest, LinksInTheFolderAreNotFollowed) {
    MakeFolder("outside");
    Write("outside/kept.txt", "outside");
    MakeFolder("out");
    // One link points to a folder and one to a file, both outside the output folder; writing
    // through either must fail.
    ASSERT_EQ(::symlink(At("outside").c_str(), At("out/link").c_str()), 0);
    ASSERT_EQ(::symlink(At("outside/kept.txt").c_str(), At("out/kept.txt").c_str()), 0);
    MakeZip(At("a.zip"), {{"link/x.txt", "evil"}});
    MakeZip(At("b.zip"), {{"kept.txt", "evil"}});
    EXPECT_EQ(zip_.Decompress(At("a.zip").c_str(), At("out").c_str(), ""), -1);
    EXPECT_EQ(zip_.Decompress(At("b.zip").c_str(), At("out").c_str(), ""), -1);
    EXPECT_FALSE(Exists("outside/x.txt"));
    EXPECT_EQ(Read("outside/kept.txt"), "outside");
}

TEST_F(ZipTest, FailedExtractionsAreReportedAsFailures) {
    MakeZip(At("a.zip"), {{"a.txt", "alpha"}});
    // A folder already stands at the entry's target path, so the file cannot be written.
    MakeFolder("blocked/a.txt"); // a folder where the file must go
    EXPECT_EQ(zip_.Decompress(At("a.zip").c_str(), At("blocked").c_str(), ""), -1);
    // A destination folder that does not exist is not made, and the call fails.
    EXPECT_EQ(zip_.Decompress(At("a.zip").c_str(), At("missing").c_str(), ""), -1);
    EXPECT_FALSE(Exists("missing"));
    // A missing archive gives -102, a different code from the -1 of the other failures.
    EXPECT_EQ(zip_.Decompress(At("none.zip").c_str(), At("blocked").c_str(), ""), -102);

    // A stored entry with one byte changed: the CRC check when the entry is closed.
    MakeZip(At("crc.zip"), {{"s.txt", "stored bytes here", 0}});
    std::string bytes = Read("crc.zip");
    const std::size_t at = bytes.find("stored bytes here");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'S';
    Write("crc.zip", bytes);
    MakeFolder("crc");
    // minizip's CRC error code is returned as the result.
    EXPECT_EQ(zip_.Decompress(At("crc.zip").c_str(), At("crc").c_str(), ""), UNZ_CRCERROR);
    EXPECT_EQ(Read("crc/s.txt"), "Stored bytes here") << "the written file stays";
}

TEST_F(ZipTest, OneNamedEntryAndTheFolderAndFileHelpers) {
    // ExtractNamedEntry finds "Dir/Named.TXT" when asked for "dir/named.txt", so the name match
    // ignores case in this call.
    MakeZip(At("n.zip"), {{"Dir/Named.TXT", "named"}, {"other.txt", "other"}});
    MakeFolder("cwd");
    // The entry is written relative to the current folder, so the test moves into cwd and moves
    // back afterwards. getcwd with a null buffer allocates, hence the free.
    char* cwd = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(At("cwd").c_str()), 0);
    {
        QFile file(QString::fromStdString(At("n.zip")));
        unzFile zip = unzOpen(&file);
        ASSERT_NE(zip, nullptr);
        EXPECT_EQ(zip_.ExtractNamedEntry(zip, "dir/named.txt", true, true, nullptr), 0);
        // A name that is not in the archive gives 2.
        EXPECT_EQ(zip_.ExtractNamedEntry(zip, "absent.txt", false, true, nullptr), 2);
        unzClose(zip);
    }
    ASSERT_EQ(::chdir(cwd), 0);
    std::free(cwd);
    EXPECT_EQ(Read("cwd/Named.TXT"), "named") << "without its path, in the current folder";

    // MakeDirPath returns 1 with or without a trailing separator and when every level already
    // exists, and 0 for an empty path.
    EXPECT_EQ(tZip::MakeDirPath(At("p/q/r/").c_str()), 1);
    EXPECT_TRUE(Exists("p/q/r"));
    EXPECT_EQ(tZip::MakeDirPath(At("p/q/r").c_str()), 1) << "existing levels are passed over";
    EXPECT_EQ(tZip::MakeDirPath(""), 0);
    // MakeOneDir makes a single level: it returns 0 when the folder is made, and -1 when the
    // folder exists or its parent is missing.
    EXPECT_EQ(tZip::MakeOneDir(At("p/one").c_str()), 0);
    EXPECT_EQ(tZip::MakeOneDir(At("p/one").c_str()), -1);
    EXPECT_EQ(tZip::MakeOneDir(At("no/parent").c_str()), -1);

    const std::string data = SampleBytes(30000, 3);
    Write("crc.bin", data);
    char buffer[1000];
    unsigned long crc = 0;
    // The 1000-byte buffer is smaller than the 30000-byte file, so the CRC is built over several
    // reads. It must still equal zlib's crc32 over the whole data.
    EXPECT_EQ(tZip::FileCrc(At("crc.bin").c_str(), buffer, sizeof buffer, &crc), 0);
    EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                         static_cast<uInt>(data.size())));
    // A missing file gives -1 here, and FileReadable answers 1 for a readable file and 0 for a
    // missing one.
    EXPECT_EQ(tZip::FileCrc(At("missing").c_str(), buffer, sizeof buffer, &crc), -1);
    EXPECT_EQ(tZip::FileReadable(At("crc.bin").c_str()), 1);
    EXPECT_EQ(tZip::FileReadable(At("missing").c_str()), 0);
}

} // namespace

namespace {

// Writes value as a little-endian 32-bit word at every place where want stands in that form.
int PatchWords(std::string& bytes, std::uint32_t want, std::uint32_t value) {
    // Every offset is tried, overlapping ones included, and bytes[i + 3] is the most significant
    // byte of the word. After a match, the following offsets overlap the bytes just written, and
    // they match only if they equal want.
    int count = 0;
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        std::uint32_t word = 0;
        for (int b = 3; b >= 0; --b)
            word = (word << 8) | static_cast<unsigned char>(bytes[i + b]);
        if (word != want) continue;
        for (int b = 0; b < 4; ++b)
            bytes[i + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
        ++count;
    }
    // Returns the number of places changed, which is 0 when want never appears.
    return count;
}

// A deflate stream that ends before the entry's size (what a wrong password's garbage can hold)
// leaves minizip's CRC check out; the entry is still damaged.
TEST_F(ZipTest, AnEntryThatComesOutShortIsACrcError) {
    const std::string data = SampleBytes(3000, 7);
    MakeZip(At("short.zip"), {{"a.bin", data}});
    std::string bytes = Read("short.zip");
    // The local and the central header both give the size 3000, so at least two words change.
    // Matches inside the compressed data would raise the count further, so only a lower bound is
    // asserted.
    ASSERT_GE(PatchWords(bytes, 3000, 3001), 2) << "the local and the central size";
    Write("short.zip", bytes);
    MakeFolder("out");
    // The deflate stream still ends after 3000 bytes, one short of the 3001 now claimed, and
    // Decompress returns -105. A null password is accepted here, where the other calls pass "".
    EXPECT_EQ(zip_.Decompress(At("short.zip").c_str(), At("out").c_str(), nullptr), -105);
}

} // namespace
