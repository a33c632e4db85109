// Exact bytes of the 28 file-system commands that the adapter answers from the local disk: the
// command as the server sends it, and our answer.
#include "messages/catalogue.h"
#include "messages/factories.h"
#include "wire.h"

#include <cstring>
#include <functional>

#include <gtest/gtest.h>

namespace {

// One command: its name for the trace, its code, the body bytes as sent, a callback that checks
// the decoded fields and fills the answer, and the exact answer body expected.
struct FileCase {
    const char* name;
    uint16_t code;
    Bytes command;
    std::function<void(TReceiveMessage*)> checkAndAnswer; // checks the fields, fills the answer
    Bytes answer;
};

// Adapts a check on the concrete class to the common callback type; As<T> records a failure when
// the built object has another class, and the check is then skipped rather than run on null.
template <class T>
std::function<void(TReceiveMessage*)> On(std::function<void(T&)> f) {
    return [f](TReceiveMessage* m) {
        T* t = As<T>(m);
        if (t) f(*t);
    };
}

// A path travels here as its characters followed by one zero byte.
const Bytes kPath = Chars("C:/Tmp/A.txt") + Bytes{0x00};

std::vector<FileCase> Cases() {
    return {
        {"EXISTDIR", 0x0187, kPath + Bytes{0x01}, On<MESSAGE_YB_EXISTDIR>([](auto& m) {
             EXPECT_STREQ("C:/Tmp/A.txt", m.path.c_str());
             // The byte after the path's terminator is this flag: 0x01 here, 0x00 for MAKEDIR
             // below.
             EXPECT_TRUE(m.lowerCase);
             m.exists = true;
         }),
         Bytes{0x01}},
        {"MAKEDIR", 0x8096, kPath + Bytes{0x00}, On<MESSAGE_YB_MAKEDIR>([](auto& m) {
             EXPECT_FALSE(m.lowerCase);
             // A 4-byte result goes out little-endian: 3 becomes 03 00 00 00, and -1 for REMOVEDIR
             // becomes FF FF FF FF.
             m.result = 3;
         }),
         Bytes{0x03, 0x00, 0x00, 0x00}},
        {"REMOVEDIR", 0x01F5, kPath + Bytes{0x01},
         On<MESSAGE_YB_REMOVEDIR>([](auto& m) { m.result = -1; }), Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {"FILEEXISTS", 0x815D, kPath + Bytes{0x00},
         On<MESSAGE_YB_FILEEXISTS>([](auto& m) { m.exists = false; }), Bytes{0x00}},
        {"FILEDELETE", 0x815A, kPath + Bytes{0x01},
         On<MESSAGE_YB_FILEDELETE>([](auto& m) { m.result = 0; }), Bytes{0x00, 0x00, 0x00, 0x00}},
        {"FILECOPY", 0x8158, Chars("a") + Bytes{0x00} + Chars("b") + Bytes{0x00, 0x01},
         On<MESSAGE_YB_FILECOPY>([](auto& m) {
             EXPECT_STREQ("a", m.sourcePath.c_str());
             EXPECT_STREQ("b", m.targetPath.c_str());
             EXPECT_TRUE(m.lowerCase);
             m.copied = true;
         }),
         Bytes{0x01}},
        {"FILERENAME", 0x8161, Chars("old") + Bytes{0x00} + Chars("new") + Bytes{0x00, 0x01, 0x00},
         On<MESSAGE_YB_FILERENAME>([](auto& m) {
             EXPECT_STREQ("old", m.oldPath.c_str());
             EXPECT_STREQ("new", m.newPath.c_str());
             // The two trailing bytes 01 00 are the two flags, in the order of the two paths.
             EXPECT_TRUE(m.oldPathFlag);
             EXPECT_FALSE(m.newPathFlag);
             m.renamed = true;
         }),
         Bytes{0x01}},
        {"FILESETTIME", 0x8163, kPath + Chars("1700000000") + Bytes{0x00, 0x00},
         On<MESSAGE_YB_FILESETTIME>([](auto& m) {
             // The time arrives as text after the path, not as a binary number.
             EXPECT_STREQ("1700000000", m.timeText.c_str());
             m.timeSet = true;
         }),
         Bytes{0x01}},
        {"FILECHMOD", 0x8265, kPath + Bytes{0x02, 0x00, 0x00, 0x00, 0x01},
         On<MESSAGE_YB_FILECHMOD>([](auto& m) {
             // The mode is a 4-byte little-endian value (02 00 00 00), followed by the flag byte.
             EXPECT_EQ(2, m.mode);
             EXPECT_TRUE(m.lowerCase);
             m.result = true;
         }),
         Bytes{0x01}},
        // An empty folder lists as the empty name alone, sent with no length in front.
        {"FILEDIR", 0x815B, Chars("C:/Tmp/*.*") + Bytes{0x00} + Chars("D") + Bytes{0x00, 0x00},
         On<MESSAGE_YB_FILEDIR>([](auto& m) {
             EXPECT_STREQ("C:/Tmp/*.*", m.pattern.c_str());
             EXPECT_STREQ("D", m.attributes.c_str());
             m.listing.WriteYBString("", -1);
         }),
         Bytes{0x00}},
        {"GETDISKSPACE", 0x8168, Bytes{0x03, 0x00, 0x00, 0x00},
         On<MESSAGE_YB_GETDISKSPACE>([](auto& m) {
             EXPECT_EQ(3, m.drive);
             // 1.0 as an IEEE double is 0x3FF0000000000000, sent little-endian as six 00 bytes
             // then F0 3F.
             m.freeSpace = 1.0;
         }),
         Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
        {"FILEOPEN", 0x815E,
         Chars("COM1") + Bytes{0x00, 0x00, 0x00, 0x00, 0x00} + Chars("NULL") + Bytes{0x00, 0x00},
         On<MESSAGE_YB_FILEOPEN>([](auto& m) {
             EXPECT_STREQ("COM1", m.path.c_str());
             EXPECT_EQ(0, m.mode);
             // The body is "COM1" with its terminator, a 4-byte mode of 0, then "NULL" with its
             // terminator and one more zero byte.
             EXPECT_STREQ("NULL", m.device.c_str());
             m.handle = 7;
         }),
         Bytes{0x07, 0x00, 0x00, 0x00}},
        {"FILECREATE", 0x8159, kPath + Bytes{0x20, 0x00, 0x00, 0x00, 0x01},
         On<MESSAGE_YB_FILECREATE>([](auto& m) {
             // The byte 0x20 after the path's terminator decodes as 32 into the field unused; a
             // handle of 0xFFFFFFFF goes out as four FF bytes.
             EXPECT_EQ(32, m.unused);
             m.handle = 0xFFFFFFFF;
         }),
         Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {"FILECLOSE", 0x8157, Bytes{0x07, 0x00, 0x00, 0x00}, On<MESSAGE_YB_FILECLOSE>([](auto& m) {
             EXPECT_EQ(7u, m.handle);
             m.result = true;
         }),
         Bytes{0x01}},
        // 100 bytes asked, 40 read: the data keeps the length asked for, zero beyond the 40.
        {"FILEREAD", 0x815F, Bytes{0x07, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00},
         On<MESSAGE_YB_FILEREAD>([](auto& m) {
             EXPECT_EQ(7u, m.handle);
             // 0x64 is 100; the answer sends bytesRead 40 (0x28), then the asked count 100, then
             // all 100 bytes of data.
             EXPECT_EQ(100, m.count);
             m.bytesRead = 40;
             // Resize gives the data the asked length; only the first 40 bytes are set here, and
             // the answer expects the other 60 as zero.
             m.data.Resize(100);
             std::memset(m.data.GetData(), 0xAB, 40);
         }),
         Bytes{0x28, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00} + Bytes(40, 0xAB) + Bytes(60, 0x00)},
        {"FILEREADSTRING", 0x8160, Bytes{0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00},
         On<MESSAGE_YB_FILEREADSTRING>([](auto& m) {
             EXPECT_EQ(3, m.count);
             m.text = "abc";
             m.bytesRead = 3;
         }),
         Bytes{'a', 'b', 'c', 0x00, 0x03, 0x00, 0x00, 0x00}},
        {"FILEWRITE", 0x8164, Bytes{0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'x', 0x00, 'z'},
         On<MESSAGE_YB_FILEWRITE>([](auto& m) {
             // The length prefix of 3, not a terminator, bounds this data, since its middle byte
             // is zero.
             ASSERT_EQ(3, m.data.GetLength());
             EXPECT_EQ(0, std::memcmp("x\0z", m.data.GetData(), 4)) << "and a 0 byte after";
             m.bytesWritten = 3;
         }),
         Bytes{0x03, 0x00, 0x00, 0x00}},
        {"FILEWRITESTRING", 0x8165, Bytes{0x07, 0x00, 0x00, 0x00, 'h', 'i', 0x00},
         On<MESSAGE_YB_FILEWRITESTRING>([](auto& m) {
             EXPECT_STREQ("hi", m.text.c_str());
             m.bytesWritten = 2;
         }),
         Bytes{0x02, 0x00, 0x00, 0x00}},
        {"FILESEEK", 0x8162,
         Bytes{0x07, 0x00, 0x00, 0x00, 0xF6, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00},
         On<MESSAGE_YB_FILESEEK>([](auto& m) {
             // F6 FF FF FF is -10 in two's complement; the answer 90 goes out as 5A 00 00 00.
             EXPECT_EQ(-10, m.offset);
             EXPECT_EQ(2, m.origin);
             m.position = 90;
         }),
         Bytes{0x5A, 0x00, 0x00, 0x00}},
        {"FILESEEK64", 0xA201,
         Bytes{0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00},
         On<MESSAGE_YB_FILESEEK64>([](auto& m) {
             // The 8-byte offset 00 00 00 00 01 00 00 00 is 2^32; the answer 2^32 + 5 splits into
             // low word 5 and high word 1.
             EXPECT_EQ(int64_t{1} << 32, m.offset);
             EXPECT_EQ(0, m.origin);
             m.position = (int64_t{1} << 32) + 5;
         }),
         Bytes{0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
        {"GETFILESIZE", 0x0186, Bytes{0x07, 0x00, 0x00, 0x00},
         On<MESSAGE_YB_GETFILESIZE>([](auto& m) { m.size = 1000; }), Bytes{0xE8, 0x03, 0x00, 0x00}},
        {"FILEERROR", 0x815C, Bytes{}, On<MESSAGE_YB_FILEERROR>([](auto& m) { m.errorCode = 2; }),
         Bytes{0x02, 0x00, 0x00, 0x00}},
        {"CHKSUM32", 0x01CF, Bytes{0x07, 0x00, 0x00, 0x00},
         On<MESSAGE_YB_CHKSUM32>([](auto& m) { m.checksum = 0xCBF43926; }),
         Bytes{0x26, 0x39, 0xF4, 0xCB}},
        {"ZIPFILE", 0x0185,
         Chars("c.ybz") + Bytes{0x00} + Chars("f") + Bytes{0x00} + Chars("pw") + Bytes{0x00, 0x01},
         On<MESSAGE_YB_ZIPFILE>([](auto& m) {
             EXPECT_STREQ("c.ybz", m.container.c_str());
             EXPECT_STREQ("f", m.file.c_str());
             EXPECT_STREQ("pw", m.password.c_str());
             EXPECT_TRUE(m.lowerCase);
             m.added = true;
         }),
         Bytes{0x01}},
        {"UNZIPFILE", 0x0183,
         Chars("c.ybz") + Bytes{0x00} + Chars("d") + Bytes{0x00} + Chars("pw") + Bytes{0x00, 0x00},
         On<MESSAGE_YB_UNZIPFILE>([](auto& m) {
             EXPECT_STREQ("d", m.folder.c_str());
             m.extracted = false;
         }),
         Bytes{0x00}},
        // The z-archive commands are not answered by the file manager: their answers stay as
        // constructed.
        {"ZZIP", 0xA1B7,
         Chars("z") + Bytes{0x00, 0x01, 0x00, 0x00, 0x00} + Chars("f") + Bytes{0x00, 0x00} +
             Chars("p") + Bytes{0x00},
         On<MESSAGE_YB_ZZIP>([](auto& m) {
             // The ZZIP body is "z" and terminator, a 4-byte count of 1, the one name "f" and
             // terminator, an empty string as a single zero, then "p" and terminator.
             EXPECT_STREQ("z", m.arg1.c_str());
             ASSERT_EQ(1, m.arg2.Count());
             EXPECT_STREQ("f", m.arg2.Get(0));
             EXPECT_STREQ("", m.arg3.c_str());
             EXPECT_STREQ("p", m.arg4.c_str());
         }),
         Bytes{0x00, 0x00, 0x00, 0x00}},
        {"ZUNZIP", 0xA1B8, Bytes{'a', 0x00, 'b', 0x00, 'c', 0x00},
         On<MESSAGE_YB_ZUNZIP>([](auto&) {}), Bytes{0x00, 0x00, 0x00, 0x00}},
        {"ZLIST", 0xA1B9, Bytes{'a', 0x00, 'b', 0x00}, On<MESSAGE_YB_ZLIST>([](auto& m) {
             // The answer is the list's count as 4 bytes, each name with its terminator, then
             // answer2 as 4 bytes.
             m.answer1.Add("x");
             m.answer2 = 1;
         }),
         Bytes{0x01, 0x00, 0x00, 0x00, 'x', 0x00, 0x01, 0x00, 0x00, 0x00}},
    };
}

} // namespace

TEST(FileCommandBodies, CommandAndAnswerBytes) {
    const auto cases = Cases();
    // The count guards against a case dropping out of the table unnoticed.
    ASSERT_EQ(28u, cases.size());
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        Wire w;
        w.Feed(c.command, 6, c.code);
        auto m = ReadReceiveMessage(6, c.code, &w.reader);
        ASSERT_NE(nullptr, m);
        // Comparing with the body's size catches both a short read and one that runs past the
        // body.
        EXPECT_EQ(c.command.size(), w.InputPosition()) << "the whole body is read";
        EXPECT_TRUE(m->HasAnswer());
        EXPECT_EQ(6, m->GetChannel());
        // The callback runs between read and write, so the values it sets are what the answer must
        // carry.
        c.checkAndAnswer(m.get());
        // The answer is written with its code changed to 0xC16E; Write clears the output first, so
        // only this answer's body is compared.
        m->SetCode(0xC16E);
        EXPECT_EQ(c.answer, w.Write(*m));
    }
}
