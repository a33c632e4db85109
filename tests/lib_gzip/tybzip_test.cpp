// The multi-file container: its bytes against hand-written golden bytes, passwords, versions,
// appending, and containers that are damaged or that name places outside the folder.
#include "lib_gzip/tybzip.h"
#include "support/scoped_env.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

namespace {

using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::WriteFile;

// Each int is cut to a char, so values from 0 to 255 land as raw bytes.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

// Writes the value as four bytes, least significant first, the order every length, offset and
// signature in the container uses.
std::string Word(std::uint32_t value) {
    return Bytes({static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF), static_cast<int>(value >> 24)});
}

// Reads four bytes at `at` back as a little-endian word. The top byte is widened to uint32_t
// before shifting, so a high bit of 1 is not shifted into an int's sign.
std::uint32_t WordAt(const std::string& bytes, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// One gzip member made with zlib here, apart from the container's own engine.
std::string GzipMember(const std::string& name, const std::string& data) {
    // Level 6 with gzip window bits 31. A header is set so the member carries the file's name, as
    // the container's own members do in the golden bytes below.
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string headerName = name;
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(headerName.data());
    header.os = 11;
    deflateSetHeader(&s, &header);
    // data.size() + 256 leaves room for the header, the name and the trailer alongside deflate
    // output about as large as the input.
    std::string out(data.size() + 256, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

struct Member {
    std::string base;
    std::string stored; // not written for version 1
    std::string data;
};

// A container assembled by hand: the header, the members one after the other, the directory
// (passwordBlock is written as it is after N) and D.
std::string Container(const std::vector<Member>& members, std::uint32_t signature = 0x40414244,
                      const std::string& passwordBlock = "") {
    // The container starts with the signature and a zero word, 8 bytes in all.
    std::string file = Word(signature) + Word(0);
    std::string entries;
    for (const Member& m : members) {
        // start is the member's offset from the first byte of the file, taken before the member is
        // appended; the end word is the file size after it.
        const std::uint32_t start = static_cast<std::uint32_t>(file.size());
        file += GzipMember(m.base, m.data);
        // Name lengths count the trailing NUL, so "a.txt" is written as 6 followed by six bytes.
        entries += Word(static_cast<std::uint32_t>(m.base.size() + 1)) + m.base + '\0';
        // Only signature 0x40414244 writes a stored path; any other signature gives entries with a
        // base name alone.
        if (signature == 0x40414244)
            entries += Word(static_cast<std::uint32_t>(m.stored.size() + 1)) + m.stored + '\0';
        entries += Word(start) + Word(static_cast<std::uint32_t>(file.size())) +
                   Word(static_cast<std::uint32_t>(m.data.size()));
    }
    // N is the password block's size less its final NUL. An empty block gives N = 0, and nothing
    // lies between N and the count.
    const std::uint32_t n = passwordBlock.empty() ? 0u
                                                  : static_cast<std::uint32_t>(passwordBlock.size() - 1);
    const std::string directory =
        Word(n) + passwordBlock + Word(static_cast<std::uint32_t>(members.size())) + entries;
    // The last word, D, is the directory's size, so a reader finds the directory at file size - 4
    // - D.
    return file + directory + Word(static_cast<std::uint32_t>(directory.size()));
}

class YBZipTest : public ::testing::Test {
protected:
    // dir_ is a fresh temporary folder for each test, and every path the fixture hands out lies
    // inside it.
    std::string At(const std::string& name) const { return dir_.File(name); }
    // The container keeps its path in the Windows form.
    std::string WinPath(const std::string& name) const {
        std::string path = At(name);
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }
    bool Exists(const std::string& name) const { return ::access(At(name).c_str(), F_OK) == 0; }
    void Write(const std::string& name, const std::string& bytes) const {
        WriteFile(At(name), bytes);
    }
    std::string Read(const std::string& name) const { return ReadFile(At(name)); }
    void MakeFolder(const std::string& name) const { ::mkdir(At(name).c_str(), 0755); }

    // A container with one file added in base-name form; Write's result.
    bool Pack(const std::string& container, const std::string& file, const char* password) {
        // The && means Write runs only when AddFile succeeded.
        tYBZip zip(At(container).c_str(), password, 0);
        return zip.AddFile(At(file).c_str(), 1) && zip.Write();
    }

    testsupport::TempDir dir_;
    // Each test starts with this key. Tests that need another key, or none, override it with their
    // own ScopedEnv.
    ScopedEnv key_{"NEXAL_CONTAINER_KEY", std::string("01020304050607")};
};

TEST_F(YBZipTest, ANewContainerHasTheseBytes) {
    Write("a.txt", "hello");
    // A fixed modification time makes the gzip header's time field known, so the golden bytes
    // below can be written out.
    const struct utimbuf times{1600000000, 1600000000}; // 00 10 5e 5f
    ASSERT_EQ(::utime(At("a.txt").c_str(), &times), 0);

    ASSERT_TRUE(Pack("plain.ybz", "a.txt", nullptr));
    const std::string member =
        Bytes({0x1f, 0x8b, 0x08, 0x08, 0x00, 0x10, 0x5e, 0x5f, 0x00, 0x0b}) + "a.txt" + '\0' +
        Bytes({0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00}) + Bytes({0x86, 0xa6, 0x10, 0x36}) +
        Bytes({0x05, 0, 0, 0});
    // Base name and stored path are both "a.txt". The start word 8 falls just past the 8-byte
    // header, and the end word 39 is 8 plus the member's 31 bytes (10 header, 6 name, 7 deflate, 8
    // trailer).
    const std::string entry = Bytes({6, 0, 0, 0}) + "a.txt" + '\0' + Bytes({6, 0, 0, 0}) +
                              "a.txt" + '\0' + Bytes({8, 0, 0, 0}) + Bytes({39, 0, 0, 0}) +
                              Bytes({5, 0, 0, 0});
    const std::string header = Bytes({0x44, 0x42, 0x41, 0x40, 0, 0, 0, 0});
    // After the member come N = 0 (no password), the count 1, the 32-byte entry, and D = 40, which
    // is 4 + 4 + 32.
    EXPECT_EQ(Read("plain.ybz"), header + member + Bytes({0, 0, 0, 0}) + Bytes({1, 0, 0, 0}) +
                                     entry + Bytes({40, 0, 0, 0}));

    // "abc" scrambled with the key 01 02 03 04 05 06 07, then the NUL as it is.
    ASSERT_TRUE(Pack("locked.ybz", "a.txt", "abc"));
    // With a password, N is 3 and a 4-byte block follows it, so D grows by 4 to 44.
    EXPECT_EQ(Read("locked.ybz"), header + member + Bytes({3, 0, 0, 0}) +
                                      Bytes({0x60, 0x60, 0x60, 0x00}) + Bytes({1, 0, 0, 0}) +
                                      entry + Bytes({44, 0, 0, 0}));
}

TEST_F(YBZipTest, EveryEighthPasswordByteIsLeftAsItIs) {
    Write("a.txt", "hello");
    const std::string password = "0123456789abcdef";
    ASSERT_TRUE(Pack("c.ybz", "a.txt", password.c_str()));
    const std::string bytes = Read("c.ybz");
    // block is the first password byte. The directory starts at size - 4 - D, and its first 4
    // bytes hold N.
    const std::uint32_t d = WordAt(bytes, bytes.size() - 4);
    const std::size_t block = bytes.size() - 4 - d + 4;
    for (std::size_t i = 0; i < password.size(); ++i) {
        // With this 16-byte password, positions 7 and 15 are the eighth and sixteenth bytes;
        // position 16 is the trailing NUL, checked below.
        if (i == 7 || i == 15)
            EXPECT_EQ(bytes[block + i], password[i]) << i;
        else
            EXPECT_NE(bytes[block + i], password[i]) << i;
    }
    EXPECT_EQ(bytes[block + 16], '\0');
}

TEST_F(YBZipTest, WrittenEntriesComeBackBelowTheFolder) {
    MakeFolder("src");
    MakeFolder("src/sub");
    Write("src/a.txt", "alpha");
    // The multiply and shift spread values over the bytes, so the 200000-byte file is not a single
    // repeated byte.
    std::string big(200000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7919) >> 5);
    Write("src/sub/b.bin", big);
    {
        tYBZip zip(At("c.ybz").c_str(), "pw", 0);
        EXPECT_FALSE(zip.IsLoaded());
        ASSERT_TRUE(zip.AddFile(At("src/a.txt").c_str(), 1));
        // This AddFile takes a folder and a backslash path beneath it, and keeps that path as the
        // stored one. Extraction then recreates sub/b.bin, while entry 1 reports its base name,
        // "b.bin".
        ASSERT_TRUE(zip.AddFile(At("src/").c_str(), "sub\\b.bin", 0, 0));
        // Adding the same stored path a second time returns false.
        EXPECT_FALSE(zip.AddFile(At("src/").c_str(), "sub\\b.bin", 0, 0)) << "stored already";
        EXPECT_FALSE(zip.AddFile(At("src/missing").c_str(), 1));
        EXPECT_FALSE(zip.AddFile(At("src/sub").c_str(), 1)) << "a folder";
        ASSERT_TRUE(zip.Write());
        const std::string written = Read("c.ybz");
        Write("src/late.txt", "late");
        // After a successful Write, AddFile returns false and the file on disk keeps exactly the
        // bytes it was written with.
        EXPECT_FALSE(zip.AddFile(At("src/late.txt").c_str(), 1))
            << "a finished container is not written again";
        EXPECT_TRUE(Read("c.ybz") == written);
    }
    MakeFolder("out");
    Write("out/a.txt", "old");
    // A read-only file already waits at out/a.txt, and after extraction it must hold "alpha".
    ASSERT_EQ(::chmod(At("out/a.txt").c_str(), 0444), 0);
    // Extraction goes once into a folder that exists and once into one that does not yet exist,
    // given with a trailing backslash.
    for (const std::string& folder : {At("out"), At("out2") + "\\"}) {
        tYBZip zip(At("c.ybz").c_str(), "pw", 0);
        ASSERT_TRUE(zip.IsLoaded());
        EXPECT_EQ(zip.Count(), 2);
        tString name;
        // Entries are counted from 0. With two entries, index 2 is out of range for both
        // GetEntryName and ExtractEntry.
        EXPECT_TRUE(zip.GetEntryName(1, name));
        EXPECT_TRUE(name == "b.bin");
        EXPECT_FALSE(zip.GetEntryName(2, name));
        EXPECT_FALSE(zip.ExtractEntry(folder.c_str(), 2));
        EXPECT_TRUE(zip.ExtractAll(folder.c_str())) << folder;
    }
    for (const char* out : {"out", "out2"}) {
        EXPECT_EQ(Read(std::string(out) + "/a.txt"), "alpha");
        EXPECT_TRUE(Read(std::string(out) + "/sub/b.bin") == big);
    }
}

TEST_F(YBZipTest, AWrongPasswordRefusesEverything) {
    Write("a.txt", "hello");
    ASSERT_TRUE(Pack("open.ybz", "a.txt", nullptr));
    ASSERT_TRUE(Pack("locked.ybz", "a.txt", "pw"));
    const std::string before = Read("locked.ybz");
    const struct {
        const char* container;
        const char* password;
    } cases[] = {{"open.ybz", "x"}, {"locked.ybz", ""}, {"locked.ybz", nullptr},
                 {"locked.ybz", "PW"}};
    testsupport::StdoutCapture stdoutCapture;
    for (const auto& c : cases) {
        tYBZip zip(At(c.container).c_str(), c.password, 0);
        EXPECT_TRUE(zip.HasError()) << c.container;
        EXPECT_TRUE(zip.LastErrorText() ==
                    ("Invalid password on file " + WinPath(c.container) + ".").c_str());
        EXPECT_FALSE(zip.ExtractAll(At("out").c_str()));
        EXPECT_FALSE(zip.AddFile(At("a.txt").c_str(), 0));
        EXPECT_FALSE(zip.Write());
    }
    // No failed open wrote anything: the locked container is unchanged and nothing was extracted.
    EXPECT_EQ(Read("locked.ybz"), before);
    EXPECT_FALSE(Exists("out/a.txt"));
    EXPECT_EQ(stdoutCapture.Text(), "") << "the console line goes to the log";
    tYBZip right(At("locked.ybz").c_str(), "pw", 0);
    EXPECT_TRUE(right.ExtractAll(At("out").c_str()));
    EXPECT_TRUE(right.List());
    EXPECT_EQ(stdoutCapture.Text(), "");
}

TEST_F(YBZipTest, BadSignaturesAndANewContainerOverAnotherFile) {
    Write("a.txt", "hello");
    // 1000 'x' bytes fail the first signature check. The right signature followed by a nonzero
    // second word fails the second check.
    Write("sig1.ybz", std::string(1000, 'x'));
    Write("sig2.ybz", Word(0x40414244) + Word(1) + std::string(100, '\0'));
    for (const auto& [name, text] :
         {std::pair<std::string, std::string>{"sig1.ybz", "Signature invalid(1) on file "},
          {"sig2.ybz", "Signature invalid(2) on file "}}) {
        tYBZip zip(At(name).c_str(), nullptr, 0);
        EXPECT_TRUE(zip.HasError());
        EXPECT_TRUE(zip.LastErrorText() == (text + WinPath(name) + ".").c_str());
        EXPECT_FALSE(zip.ExtractAll(At("out").c_str()));
    }
    // The other file is replaced whole: nothing of it stays behind the new directory.
    ASSERT_TRUE(Pack("sig1.ybz", "a.txt", nullptr));
    // 83 = 8 + 31 + 4 + 4 + 32 + 4, the same layout as plain.ybz in the golden test, so nothing of
    // the old 1000 bytes is left.
    EXPECT_EQ(Read("sig1.ybz").size(), 83u);
    tYBZip back(At("sig1.ybz").c_str(), nullptr, 0);
    EXPECT_TRUE(back.IsLoaded());
    EXPECT_EQ(back.Count(), 1);

    tYBZip empty(At("none.ybz").c_str(), nullptr, 0);
    // A container with no entries is never written: Write returns false and no file appears.
    EXPECT_FALSE(empty.Write());
    EXPECT_FALSE(Exists("none.ybz")) << "no container without entries";
}

TEST_F(YBZipTest, VersionOneIsReadAndWrittenBackAsVersionTwo) {
    // Signature 0x40414243 gives entries without stored paths, which the reader must still load
    // and extract.
    Write("v1.ybz", Container({{"one.txt", "", "first"}, {"two.txt", "", "second"}}, 0x40414243));
    Write("three.txt", "third");
    {
        tYBZip zip(At("v1.ybz").c_str(), nullptr, 0);
        ASSERT_TRUE(zip.IsLoaded());
        EXPECT_TRUE(zip.ExtractAll(At("out").c_str()));
        ASSERT_TRUE(zip.AddFile(At("three.txt").c_str(), 1));
        ASSERT_TRUE(zip.Write());
    }
    EXPECT_EQ(Read("out/one.txt"), "first");
    EXPECT_EQ(Read("out/two.txt"), "second");
    const std::string bytes = Read("v1.ybz");
    // Writing the container back gives it signature 0x40414244, and all three entries survive.
    EXPECT_EQ(WordAt(bytes, 0), 0x40414244u);
    tYBZip zip(At("v1.ybz").c_str(), nullptr, 0);
    ASSERT_EQ(zip.Count(), 3);
    EXPECT_TRUE(zip.ExtractAll(At("out2").c_str()));
    EXPECT_EQ(Read("out2/one.txt"), "first");
    EXPECT_EQ(Read("out2/three.txt"), "third");
}

TEST_F(YBZipTest, AppendingStartsOneBytePastTheLastMember) {
    Write("a.txt", "alpha");
    Write("b.txt", "bravo");
    ASSERT_TRUE(Pack("c.ybz", "a.txt", nullptr));
    const std::string before = Read("c.ybz");
    // The 12 bytes before D are the last entry's start, end and size words, so its end word sits
    // at size - 12.
    const std::uint32_t lastEnd = WordAt(before, before.size() - 4 - 8); // the entry's end word
    {
        tYBZip zip(At("c.ybz").c_str(), nullptr, 0);
        ASSERT_TRUE(zip.AddFile(At("b.txt").c_str(), 1));
        ASSERT_TRUE(zip.Write());
    }
    const std::string after = Read("c.ybz");
    // Every byte up to the old member's end is kept, and the new gzip member begins one byte past
    // it, at lastEnd + 1.
    EXPECT_EQ(after.substr(0, lastEnd), before.substr(0, lastEnd));
    EXPECT_EQ(after.substr(lastEnd + 1, 2), Bytes({0x1f, 0x8b}));
    tYBZip zip(At("c.ybz").c_str(), nullptr, 0);
    EXPECT_TRUE(zip.ExtractAll(At("out").c_str()));
    EXPECT_EQ(Read("out/a.txt"), "alpha");
    EXPECT_EQ(Read("out/b.txt"), "bravo");
}

TEST_F(YBZipTest, DeleteAfterRemovesTheFileThatWasAdded) {
    MakeFolder("src");
    Write("src/gone.txt", "gone");
    Write("gone.txt", "a file of the same base name elsewhere");
    // Moving into the temp folder puts a different gone.txt in the working directory. Deleting the
    // added file must not touch that one.
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
    {
        tYBZip zip(At("c.ybz").c_str(), nullptr, 0);
        ASSERT_TRUE(zip.AddFile(At("src/").c_str(), "gone.txt", 1, 1));
        ASSERT_TRUE(zip.Write());
    }
    ASSERT_EQ(::chdir(previous), 0);
    std::free(previous);
    EXPECT_FALSE(Exists("src/gone.txt"));
    EXPECT_TRUE(Exists("gone.txt"));
    tYBZip zip(At("c.ybz").c_str(), nullptr, 0);
    EXPECT_TRUE(zip.ExtractAll(At("out").c_str()));
    EXPECT_EQ(Read("out/gone.txt"), "gone");
}

TEST_F(YBZipTest, DamagedContainersAreRefused) {
    const std::string good = Container({{"a.txt", "a.txt", "alpha"}, {"b.txt", "b.txt", "bravo"}});
    const std::size_t size = good.size();
    // Offsets are found from D as a reader would. dir is the directory start, and firstL1 is the
    // first entry's base-name length, after N and C. firstStart is that entry's start word, past
    // two 4-byte lengths and two 6-byte names ("a.txt" plus NUL).
    const std::uint32_t d = WordAt(good, size - 4);
    const std::size_t dir = size - 4 - d;
    const std::size_t firstL1 = dir + 8; // after N and C
    const std::size_t firstStart = firstL1 + 4 + 6 + 4 + 6;
    // Copies the good container and overwrites bytes in place at `at`, keeping the size the same.
    const auto with = [&](std::size_t at, const std::string& bytes) {
        std::string damaged = good;
        damaged.replace(at, bytes.size(), bytes);
        return damaged;
    };
    // Each change breaks the directory. The container must not load, must report an error, must
    // refuse extract, add and write, and must leave the file as it was.
    const std::vector<std::pair<const char*, std::string>> unreadable = {
        {"D past the start", with(size - 4, Word(0xFFFFFFF0))},
        {"D into the header", with(size - 4, Word(static_cast<std::uint32_t>(size - 8)))},
        {"huge password", with(dir, Word(0x7FFFFFFF))},
        {"huge count", with(dir + 4, Word(0xFFFFFFFF))},
        {"huge name", with(firstL1, Word(0x7FFFFFFF))},
        {"long name", with(firstL1, Word(2000))},
        {"empty name", with(firstL1, Word(0))},
        {"start in the header", with(firstStart, Word(4))},
        {"end before start", with(firstStart + 4, Word(7))},
        {"end past the directory", with(firstStart + 4, Word(static_cast<std::uint32_t>(size)))},
    };
    for (const auto& [what, bytes] : unreadable) {
        Write("bad.ybz", bytes);
        tYBZip zip(At("bad.ybz").c_str(), nullptr, 0);
        EXPECT_FALSE(zip.IsLoaded()) << what;
        EXPECT_TRUE(zip.HasError()) << what;
        EXPECT_FALSE(zip.ExtractAll(At("out").c_str())) << what;
        Write("a.txt", "x");
        EXPECT_FALSE(zip.AddFile(At("a.txt").c_str(), 1)) << what;
        EXPECT_FALSE(zip.Write()) << what;
        EXPECT_TRUE(Read("bad.ybz") == bytes) << "never written through: " << what;
    }
    // Every proper prefix of the good container, the empty file included, must fail to load.
    for (std::size_t cut = 0; cut < size; ++cut) {
        Write("cut.ybz", good.substr(0, cut));
        tYBZip zip(At("cut.ybz").c_str(), nullptr, 0);
        EXPECT_FALSE(zip.IsLoaded()) << cut;
        EXPECT_FALSE(zip.ExtractAll(At("out").c_str())) << cut;
    }

    // Directories that read, over members that do not inflate.
    const std::vector<std::pair<const char*, std::string>> broken = {
        {"not gzip", with(8, "X")},
        {"another method", with(10, Bytes({7}))},
        {"CRC", with(WordAt(good, firstStart + 4) - 8, "X")},
        {"length", with(WordAt(good, firstStart + 4) - 4, "X")},
        {"deflate data", with(8 + 10 + 6, Bytes({0xFF, 0xFF, 0xFF}))},
    };
    for (const auto& [what, bytes] : broken) {
        Write("broken.ybz", bytes);
        tYBZip zip(At("broken.ybz").c_str(), nullptr, 0);
        EXPECT_TRUE(zip.IsLoaded()) << what;
        EXPECT_FALSE(zip.ExtractAll(At("out").c_str())) << what;
    }
}

TEST_F(YBZipTest, StoredPathsThatWouldLeaveTheFolderAreRefused) {
    // The process id keeps the absolute path unique to this run, so its absence can be checked
    // afterwards.
    const std::string abs = "/nexal-ybz-test-" + std::to_string(::getpid()) + ".txt";
    // Parent steps, a path that climbs out through a subfolder, a leading backslash, a drive
    // prefix, and an absolute path: each would place the file outside the output folder.
    const std::vector<std::string> stored = {"..\\evil.txt", "sub\\..\\..\\evil.txt",
                                             "\\" + abs.substr(1), "C:" + abs, abs};
    for (const std::string& path : stored) {
        Write("bad.ybz", Container({{"evil.txt", path, "evil"}}));
        tYBZip zip(At("bad.ybz").c_str(), nullptr, 0);
        ASSERT_TRUE(zip.IsLoaded()) << path;
        EXPECT_FALSE(zip.ExtractAll(At("out").c_str())) << path;
    }
    // A version 1 entry has no stored path, so a base name of ".." must be refused as well.
    Write("v1.ybz", Container({{"..", "", "evil"}}, 0x40414243));
    tYBZip v1(At("v1.ybz").c_str(), nullptr, 0);
    EXPECT_FALSE(v1.ExtractAll(At("out").c_str()));
    EXPECT_FALSE(Exists("evil.txt"));
    EXPECT_NE(::access(abs.c_str(), F_OK), 0);

    MakeFolder("outside");
    MakeFolder("out");
    // out/link points at a folder beside out. A stored path through the link must not write into
    // it.
    ASSERT_EQ(::symlink(At("outside").c_str(), At("out/link").c_str()), 0);
    Write("link.ybz", Container({{"x.txt", "link\\x.txt", "evil"}}));
    tYBZip link(At("link.ybz").c_str(), nullptr, 0);
    EXPECT_FALSE(link.ExtractAll(At("out").c_str()));
    EXPECT_FALSE(Exists("outside/x.txt"));
    EXPECT_FALSE(link.ExtractAll("")) << "an empty folder is no place to extract to";
}

TEST_F(YBZipTest, TheKeyIsASettingWithADefault) {
    Write("a.txt", "hello");
    {
        // With the setting unset the default key applies. A value that is not hex digits produces
        // the same bytes, and the default-key container opens with the password.
        ScopedEnv unset("NEXAL_CONTAINER_KEY", std::nullopt);
        ASSERT_TRUE(Pack("default.ybz", "a.txt", "pw"));
    }
    {
        ScopedEnv bad("NEXAL_CONTAINER_KEY", std::string("not hex"));
        ASSERT_TRUE(Pack("ignored.ybz", "a.txt", "pw"));
        tYBZip zip(At("default.ybz").c_str(), "pw", 0);
        EXPECT_TRUE(zip.IsLoaded()) << "a setting of another form falls back to the default";
    }
    EXPECT_EQ(Read("ignored.ybz"), Read("default.ybz"));
    // Under the fixture's key the bytes differ from the default's, and the default-key container
    // fails to open with this key.
    ASSERT_TRUE(Pack("mine.ybz", "a.txt", "pw"));
    EXPECT_NE(Read("mine.ybz"), Read("default.ybz"));
    tYBZip other(At("default.ybz").c_str(), "pw", 0);
    EXPECT_TRUE(other.HasError()) << "read with another key the password does not match";
}

} // namespace
