// Open files through the disk manager: handle numbers, access and sharing, reading lines and
// strings, positions (the 32-bit rules past 2 GiB), lengths and times.
#include "diskman_fixture.h"
#include "support/assert_failure.h"

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using dmtest::DiskManTest;

TEST_F(DiskManTest, OpeningSomethingMissingRecordsFileOrPathNotFound) {
    // A missing file in an existing folder gives 161, a missing folder 430, and a folder opened as
    // a file 13.
    EXPECT_EQ(dm_.FileOpen("missing.txt", 0, 0, nullptr, false, false), -1);
    EXPECT_EQ(dm_.LastError(), 161);
    EXPECT_STREQ(dm_.ErrorText(dm_.LastError()), "The system cannot find the file specified.");
    EXPECT_EQ(dm_.FileOpen(At("no/such.txt").c_str(), 0, 0, nullptr, false, false), -1);
    EXPECT_EQ(dm_.LastError(), 430);
    // A folder is no file to open.
    EXPECT_EQ(dm_.FileOpen(dir_.Path().c_str(), 0, 0, nullptr, false, false), -1);
    EXPECT_EQ(dm_.LastError(), 13);
}

TEST_F(DiskManTest, HandleNumbersAreReusedLowestFirstAndTheTableNeverShrinks) {
    Write("f", "data");
    const char* f = "f";
    // Numbering starts at 1, and closing 2 makes it the next number given out, ahead of 4.
    EXPECT_EQ(dm_.FileOpen(f, 0, 0, nullptr, false, false), 1);
    EXPECT_EQ(dm_.FileOpen(f, 0, 0, nullptr, false, false), 2);
    EXPECT_EQ(dm_.FileOpen(f, 0, 0, nullptr, false, false), 3);
    EXPECT_TRUE(dm_.FileClose(2));
    EXPECT_EQ(dm_.FileOpen(f, 0, 0, nullptr, false, false), 2);
    EXPECT_TRUE(dm_.FileClose(3));
    // Slot 3 is closed but still inside the table, so it reads as -1 instead of raising a failure.
    EXPECT_EQ(dm_.CheckHandle(3), -1);

    char buffer[8];
    dm_.FileSeek(1, 0, 0); // any operation leaves a known last error behind
    EXPECT_EQ(dm_.FileRead(3, buffer, 4), -1);
    EXPECT_EQ(dm_.LastError(), 0) << "a closed slot leaves the last error alone";
    // 4 lies past the three-slot table, while 0 and -1 lie before it; each raises a silent failure
    // instead of returning -1.
    for (int outside : {4, 0, -1}) {
        const testsupport::Failure failure =
            testsupport::CatchFailure([&] { dm_.FileRead(outside, buffer, 4); });
        EXPECT_TRUE(failure.thrown) << outside;
        EXPECT_EQ(failure.message, "invalid handle used");
        EXPECT_EQ(failure.file, "lib_base/diskman");
        EXPECT_TRUE(failure.silent);
    }
    EXPECT_TRUE(dm_.FileClose(99)) << "a number outside the table closes nothing";
    EXPECT_TRUE(dm_.FileClose(1));
    EXPECT_TRUE(dm_.FileClose(1)) << "closing twice is fine";
    EXPECT_EQ(dm_.FileRead(2, buffer, 4), 4) << "the other handle is untouched";
}

TEST_F(DiskManTest, AccessFollowsTheModeBits) {
    Write("f", "abc");
    // Mode 0 opens for reading only: a write returns 0 and records 13.
    const int reader = dm_.FileOpen("f", 0, 0, nullptr, false, false);
    ASSERT_GT(reader, 0);
    EXPECT_EQ(dm_.FileWrite(reader, "x", 1), 0);
    EXPECT_EQ(dm_.LastError(), 13);
    EXPECT_STREQ(dm_.ErrorText(13), "Access is denied.");
    // Each of these bits alone makes the handle writable.
    for (int mode : {0x01, 0x02, 0x04}) {
        const int h = dm_.FileOpen("f", mode, 0, nullptr, false, false);
        ASSERT_GT(h, 0) << mode;
        EXPECT_EQ(dm_.FileWrite(h, "x", 1), 1) << mode;
        EXPECT_EQ(dm_.LastError(), 0);
        dm_.FileClose(h);
    }
    dm_.FileClose(reader);
    // 0x08 makes the file anew, whatever else the mode says.
    const int fresh = dm_.FileOpen("f", 0x18, 0, nullptr, false, false);
    ASSERT_GT(fresh, 0);
    EXPECT_EQ(dm_.FileLength(fresh), 0);
    // FileWriteString stops at the first NUL, so only "new" is written.
    EXPECT_EQ(dm_.FileWriteString(fresh, "new\0ignored"), 3);
    dm_.FileClose(fresh);
    EXPECT_EQ(Read("f"), "new");
    const int created = dm_.FileCreate("g", 0x01, 0, false);
    ASSERT_GT(created, 0);
    EXPECT_EQ(dm_.FileWrite(created, "yz", 2), 2);
    dm_.FileClose(created);
    EXPECT_EQ(Read("g"), "yz");
}

// Each pair: the first open stays, the second asks; sharing is checked both ways.
TEST_F(DiskManTest, ShareModesAreHonouredBetweenHandles) {
    Write("f", "abc");
    const struct {
        int first;
        int second;
        bool granted;
    } cases[] = {
        {0x00, 0x00, true},  {0x30, 0x00, false}, {0x10, 0x00, false}, {0x00, 0x10, false},
        {0x20, 0x20, true},  {0x20, 0x21, false}, {0x02, 0x20, false}, {0x30, 0x31, false},
        {0x32, 0x30, false}, {0x22, 0x01, false}, {0x00, 0x08, false}, {0x02, 0x02, true},
    };
    // A refused second open records 516; once the first handle is closed, the same request is
    // granted.
    for (const auto& c : cases) {
        const int first = dm_.FileOpen("f", c.first, 0, nullptr, false, false);
        ASSERT_GT(first, 0);
        const int second = dm_.FileOpen("f", c.second, 0, nullptr, false, false);
        EXPECT_EQ(second > 0, c.granted) << std::hex << c.first << " then " << c.second;
        if (second > 0) {
            dm_.FileClose(second);
        } else {
            EXPECT_EQ(dm_.LastError(), 516);
        }
        dm_.FileClose(first);
        const int again = dm_.FileOpen("f", c.second, 0, nullptr, false, false);
        EXPECT_GT(again, 0) << "granted once the first handle is closed";
        dm_.FileClose(again);
    }
    EXPECT_EQ(Read("f"), "") << "the create of the last-but-one case ran once it could";
}

TEST_F(DiskManTest, AnOpenFileCannotBeDeletedOrRenamed) {
    Write("f", "abc");
    const int h = dm_.FileOpen("f", 0, 0, nullptr, false, false);
    // Deleting or renaming an open file both fail with 516; after the close both succeed.
    EXPECT_EQ(dm_.FileDelete("f", false), -1);
    EXPECT_EQ(dm_.LastError(), 516);
    EXPECT_EQ(dm_.FileRename("f", "g", false, false), -1);
    EXPECT_EQ(dm_.LastError(), 516);
    dm_.FileClose(h);
    EXPECT_EQ(dm_.FileRename("f", "g", false, false), 0);
    EXPECT_EQ(dm_.FileDelete("g", false), 0);
}

TEST_F(DiskManTest, ReadLineTakesOneLineAtATime) {
    // Each result counts the bytes taken from the file, line end included, while the text leaves
    // the end out: "ab\r\n" gives 4 with "ab", a last line without an end gives its own length,
    // and the end of the file gives 0 with empty text. A buffer of 4 takes three characters and
    // the terminator, so "abcdef\n" comes in two parts and then the newline alone gives 1; with a
    // NUL in the line the result is 5 while the text stops at the NUL.
    const struct {
        std::string bytes;
        int size;
        std::vector<std::pair<std::string, int>> lines; // text, result
    } cases[] = {
        {"ab\r\ncd", 100, {{"ab", 4}, {"cd", 2}, {"", 0}}},
        {"\n", 100, {{"", 1}, {"", 0}}},
        {"abcdef\n", 4, {{"abc", 3}, {"def", 3}, {"", 1}, {"", 0}}},
        {std::string("a\0b\nc", 5), 100, {{"a", 5}, {"", 0}}},
        {"x\n\ny", 100, {{"x", 2}, {"", 1}, {"y", 1}}},
    };
    for (const auto& c : cases) {
        Write("lines", c.bytes);
        const int h = dm_.FileOpen("lines", 0, 0, nullptr, false, false);
        ASSERT_GT(h, 0);
        // Filling with 'z' shows that a terminator is written on every call.
        std::vector<char> buffer(static_cast<std::size_t>(c.size), 'z');
        for (const auto& [text, result] : c.lines) {
            EXPECT_EQ(dm_.FileReadLine(h, buffer.data(), c.size), result) << text;
            EXPECT_STREQ(buffer.data(), text.c_str());
            EXPECT_EQ(dm_.LastError(), 0);
        }
        dm_.FileClose(h);
    }
}

TEST_F(DiskManTest, ReadStringFillsTheTargetAndRefusesImpossibleCounts) {
    Write("f", "hello");
    const int h = dm_.FileOpen("f", 0, 0, nullptr, false, false);
    tString target("previous text");
    // The target is replaced each time; asking for 10 with two bytes left gives 2, and at the end
    // 0 with an empty target.
    EXPECT_EQ(dm_.FileReadString(h, target, 3), 3);
    EXPECT_STREQ(target.c_str(), "hel");
    EXPECT_EQ(dm_.FileReadString(h, target, std::int64_t{10}), 2);
    EXPECT_STREQ(target.c_str(), "lo");
    EXPECT_EQ(dm_.FileReadString(h, target, 10), 0);
    EXPECT_EQ(target.Length(), 0);
    EXPECT_EQ(dm_.LastError(), 0);
    // Counts no string or buffer can have fail without throwing.
    EXPECT_EQ(dm_.FileReadString(h, target, -1), 0);
    EXPECT_EQ(dm_.LastError(), 252);
    EXPECT_EQ(dm_.FileReadString(h, target, 0x7FFFFFFF), 0);
    EXPECT_EQ(dm_.LastError(), 399);
    char buffer[4];
    EXPECT_EQ(dm_.FileRead(h, buffer, -1), -1);
    EXPECT_EQ(dm_.LastError(), 252);
    EXPECT_EQ(dm_.FileWrite(h, buffer, -1), 0);
    EXPECT_EQ(dm_.LastError(), 252);
    dm_.FileClose(h);
}

TEST_F(DiskManTest, LengthKeepsThePositionAndSeekingToTheEndGivesIt) {
    Write("f", "0123456789");
    const int h = dm_.FileOpen("f", 0, 0, nullptr, false, false);
    // Origins 0, 1 and 2 count from the start, the position and the end: 4 - 3 is 1, the end is 10
    // and 2 before it is 8.
    EXPECT_EQ(dm_.FileSeek(h, 4, 0), 4);
    EXPECT_EQ(dm_.FileLength(h), 10);
    EXPECT_EQ(dm_.FileTell(h), 4);
    EXPECT_EQ(dm_.FileSeek(h, -3, 1), 1);
    EXPECT_EQ(dm_.FileSeek(h, 0, 2), 10);
    EXPECT_EQ(dm_.FileTell64(h), 10);
    EXPECT_EQ(dm_.FileSize(h), 10);
    EXPECT_EQ(dm_.FileSeek(h, -2, 2), 8);
    char c = 0;
    EXPECT_EQ(dm_.FileRead(h, &c, 1), 1);
    EXPECT_EQ(c, '8');
    EXPECT_EQ(dm_.FileSeek(h, 0, 7), -1) << "an unknown origin";
    EXPECT_EQ(dm_.LastError(), 252);
    dm_.FileClose(h);
}

// The 32-bit seek has no high part: positions up to 4 GiB - 1 come back as their low 32 bits
// read as a signed number, 0xFFFFFFFF counts as a failure (with the last error 0), and a
// position beyond or before the file fails without moving. The 64-bit forms see it all.
TEST_F(DiskManTest, ThirtyTwoBitSeeksPastTwoGigabytes) {
    Write("f", "x");
    const int h = dm_.FileOpen("f", 0, 0, nullptr, false, false);
    // 3 GiB is 0xC0000000, which as a signed int reads -1073741824, so FileLength returns -1.
    const std::int64_t threeGiB = 3LL << 30;
    EXPECT_EQ(dm_.FileSeek(h, threeGiB, 0), threeGiB);
    EXPECT_EQ(dm_.FileTell(h), static_cast<int>(0xC0000000u));
    EXPECT_EQ(dm_.LastError(), 0);
    EXPECT_EQ(dm_.FileLength(h), -1) << "a position that reads as negative";

    // 0xC0000000 plus 0x3FFFFFFF is exactly 0xFFFFFFFF.
    EXPECT_EQ(dm_.FileSeek(h, 0x3FFFFFFF, 1), -1);
    EXPECT_EQ(dm_.LastError(), 0) << "0xFFFFFFFF is a position, but reads as the failure value";
    EXPECT_EQ(dm_.FileTell64(h), 0xFFFFFFFFLL);

    // One byte more needs 4 GiB, beyond the 32-bit form: error 252 and no move.
    EXPECT_EQ(dm_.FileSeek(h, 1, 1), -1);
    EXPECT_EQ(dm_.LastError(), 252);
    EXPECT_EQ(dm_.FileTell64(h), 0xFFFFFFFFLL) << "a failed seek does not move";

    // Both overloads refuse a position before the start with 339.
    EXPECT_EQ(dm_.FileSeek(h, -5, 0), -1);
    EXPECT_EQ(dm_.LastError(), 339);
    EXPECT_EQ(dm_.FileSeek(h, std::int64_t{-5}, 0), -1);
    EXPECT_EQ(dm_.LastError(), 339);
    EXPECT_EQ(dm_.FileTell64(h), 0xFFFFFFFFLL);

    // The 64-bit form reaches 5 GiB and returns it whole.
    EXPECT_EQ(dm_.FileSeek(h, std::int64_t{5} << 30, 0), 5LL << 30);
    EXPECT_EQ(dm_.FileTell64(h), 5LL << 30);
    EXPECT_EQ(dm_.FileSize(h), 1) << "seeking alone does not grow the file";
    dm_.FileClose(h);
}

TEST_F(DiskManTest, LinesPastTwoGigabytesComeBackInOrder) {
    // The lines are written past 2 GiB, so both reads must keep 64-bit positions; each returns 4,
    // the newline included.
    const int h = dm_.FileCreate("big", 0, 0, false);
    const std::int64_t start = (2LL << 30) + 100;
    ASSERT_EQ(dm_.FileSeek(h, start, 0), start);
    ASSERT_EQ(dm_.FileWriteString(h, "one\ntwo\n"), 8);
    ASSERT_EQ(dm_.FileSeek(h, start, 0), start);
    char buffer[32];
    EXPECT_EQ(dm_.FileReadLine(h, buffer, 32), 4);
    EXPECT_STREQ(buffer, "one");
    EXPECT_EQ(dm_.FileReadLine(h, buffer, 32), 4);
    EXPECT_STREQ(buffer, "two");
    dm_.FileClose(h);
}

TEST_F(DiskManTest, FileTimeFromAHandleOrFromAPath) {
    Write("a", "1");
    Write("b", "2");
    // times[0] is the access time and times[1] the modification time; only the second, 1500000000,
    // is expected back.
    const struct timespec times[2] = {{1400000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, At("b").c_str(), times, 0), 0);

    const int a = dm_.FileOpen("a", 0, 0, nullptr, false, false);
    std::int64_t time = 0;
    // With handle 0, the time is read through a handle opened on the path and closed again, so the
    // next open of b gets 2, after a's 1.
    EXPECT_TRUE(dm_.FileGetTime(0, &time, "b", false));
    EXPECT_EQ(time, 1500000000);
    EXPECT_EQ(dm_.FileOpen("b", 0, 0, nullptr, false, false), 2)
        << "the path's own handle was closed again";
    EXPECT_EQ(dm_.FileGetTime(2, &time, nullptr, false), true);
    EXPECT_EQ(time, 1500000000);
    EXPECT_NE(dm_.CheckHandle(a), -1) << "other handles stay";

    // A missing path gives 161 and leaves no handle behind.
    EXPECT_FALSE(dm_.FileGetTime(0, &time, "missing", false));
    EXPECT_EQ(dm_.LastError(), 161);
    EXPECT_EQ(dm_.FileOpen("a", 0, 0, nullptr, false, false), 3) << "no handle was left open";
}

TEST_F(DiskManTest, HandleFileNameIsThePathAsGiven) {
    ASSERT_EQ(::mkdir(At("sub").c_str(), 0755), 0);
    Write("sub/f.txt", "x");
    // The name is kept exactly as given and a relative name stays relative; a closed or unknown
    // handle gives an empty name.
    const std::string given = dir_.Path() + "/sub/f.txt";
    const int h = dm_.FileOpen(given.c_str(), 0, 0, nullptr, false, false);
    ASSERT_GT(h, 0);
    EXPECT_STREQ(dm_.HandleFileName(h).c_str(), given.c_str());
    const int relative = dm_.FileOpen("sub/f.txt", 0, 0, nullptr, false, false);
    EXPECT_GT(relative, 0) << "relative to the process's current folder";
    EXPECT_STREQ(dm_.HandleFileName(relative).c_str(), "sub/f.txt");
    dm_.FileClose(h);
    EXPECT_STREQ(dm_.HandleFileName(h).c_str(), "");
    EXPECT_STREQ(dm_.HandleFileName(42).c_str(), "");
}

TEST_F(DiskManTest, DestroyingTheDiskManagerClosesItsHandles) {
    Write("f", "abc");
    {
        // A second disk manager works on the same file: its 0x10 open makes dm_'s open fail with
        // 516 until it is destroyed at the end of the block, which closes its handle.
        tDiskManLocal other("", "");
        ASSERT_GT(other.FileOpen("f", 0x10, 0, nullptr, false, false), 0);
        EXPECT_EQ(dm_.FileOpen("f", 0, 0, nullptr, false, false), -1);
        EXPECT_EQ(dm_.LastError(), 516);
    }
    EXPECT_GT(dm_.FileOpen("f", 0, 0, nullptr, false, false), 0);
}

TEST_F(DiskManTest, OpeningAPipeWithoutAWriterDoesNotWait) {
    ASSERT_EQ(::mkfifo(At("pipe").c_str(), 0600), 0);
    // A read-only open of a pipe with no writer would normally wait for one; here the open returns
    // at once and the read gives 0, the end.
    const int h = dm_.FileOpen("pipe", 0, 0, nullptr, false, false);
    ASSERT_GT(h, 0);
    char c;
    EXPECT_EQ(dm_.FileRead(h, &c, 1), 0) << "no writer: the end at once";
    dm_.FileClose(h);
}

} // namespace
