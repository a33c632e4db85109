// The remote file manager, in process, over a temporary folder: each server command goes in as
// the bytes the server sends, is handled as the dispatcher hands it over, and comes back as the
// bytes of its answer, compared with bodies the test server's own writer makes.
#include "lib_base/diskman.h"
#include "lib_base/scoped_tz.h"
#include "messages/catalogue.h"
#include "messages/factories.h"
#include "remote/tconnectionsocketreader.h"
#include "remote/tfileman.h"
#include "support/resolvers.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "support/wire_body.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

namespace {

using testserver::BodyWriter;

namespace code = testserver::code;

// Request bodies.
std::string Handle(uint32_t h) {
    return BodyWriter().U32(h).Bytes();
}
std::string Open(const std::string& path, int32_t mode, const std::string& settings = "NULL",
                 bool lower = false) {
    return BodyWriter().Str(path).I32(mode).Str(settings).Bool(lower).Bytes();
}
std::string PathFlag(const std::string& path, bool lower = false) {
    return BodyWriter().Str(path).Bool(lower).Bytes();
}
std::string HandleCount(uint32_t h, int32_t count) {
    return BodyWriter().U32(h).I32(count).Bytes();
}

// Answer bodies.
std::string I32(int32_t v) {
    return BodyWriter().I32(v).Bytes();
}
std::string U32(uint32_t v) {
    return BodyWriter().U32(v).Bytes();
}
std::string Bool(bool v) {
    return BodyWriter().Bool(v).Bytes();
}
std::string ReadAnswer(int32_t result, const std::string& data) {
    return BodyWriter().I32(result).Bin(data).Bytes();
}

struct Reply {
    bool handled = false;
    std::string body; // the answer's bytes, when handled
};

class FileManTest : public ::testing::Test {
protected:
    void SetUp() override {
        char* cwd = ::getcwd(nullptr, 0);
        previous_ = cwd;
        std::free(cwd);
        ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(::chdir(previous_.c_str()), 0); }

    // One command as the dispatcher runs it: the body read from the record, the command offered
    // to the file manager, and its answer written when it was handled.
    Reply Run(uint16_t code, const std::string& body, TReceiveMessage** kept = nullptr) {
        input_.Clear();
        const uint8_t header[4] = {1, 0, static_cast<uint8_t>(code),
                                   static_cast<uint8_t>(code >> 8)};
        input_.Write(header, 4, 0);
        if (!body.empty()) input_.Write(body.data(), static_cast<uint32_t>(body.size()), -1);
        input_.Rewind();
        last_ = ReadReceiveMessage(1, code, &reader_);
        EXPECT_NE(last_, nullptr) << std::hex << code;
        if (last_ == nullptr) return {};
        EXPECT_EQ(input_.Remaining(), 0u) << "the whole request body is read";
        if (kept != nullptr) *kept = last_.get();
        Reply reply;
        reply.handled = fm_->HandleFileMessage(last_.get());
        output_.Clear();
        if (reply.handled) last_->WriteBody(&reader_);
        reply.body.assign(reinterpret_cast<const char*>(output_.GetBuffer()), output_.GetSize());
        return reply;
    }
    // The answer of a command that must be handled.
    std::string Answer(uint16_t code, const std::string& body) {
        const Reply r = Run(code, body);
        EXPECT_TRUE(r.handled) << std::hex << code;
        return r.body;
    }

    std::string At(const std::string& name) const { return dir_.File(name); }
    void Write(const std::string& name, const std::string& bytes) const {
        testsupport::WriteFile(At(name), bytes);
    }
    bool Exists(const std::string& name) const { return ::access(At(name).c_str(), F_OK) == 0; }

    // The server sees the whole disk as C:, so that paths under the temporary folder reach it
    // as they are; the cases about the drives' folders set their own.
    testsupport::ScopedEnv wholeDisk_{"NEXAL_DRIVE_C", "/"};
    testsupport::TempDir dir_;
    std::string previous_;
    std::unique_ptr<tFileMan> fm_ = std::make_unique<tFileMan>();
    TMemoryStream input_{4};
    TMemoryStream output_{4};
    TConnectionSocketReader reader_{&input_, &output_};
    std::unique_ptr<TReceiveMessage> last_;
};

// A command, its request body and the answer it must get; the steps of one case share the file
// manager, so handles and the last error carry from one to the next.
struct Step {
    uint16_t code;
    std::string request;
    std::string answer;
};
struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files; // made before the steps
    std::vector<Step> steps;
    std::vector<std::pair<std::string, std::string>> after; // file contents after the steps
    std::vector<std::string> missing;                       // names that must not exist after
};

TEST_F(FileManTest, EachCommandAnswersWithItsFields) {
    const std::string d = dir_.Path() + "/";
    const std::string twenty = "0123456789ABCDEFGHIJ";
    const std::string zeros90(90, '\0');
    const std::vector<Case> cases = {
        {"open, seek, read past the end, size, read a string, close twice",
         {{"data.bin", twenty}},
         {{code::FileOpen, Open(d + "data.bin", 0), U32(1)},
          {code::FileSeek, BodyWriter().U32(1).I32(-10).I32(2).Bytes(), I32(10)},
          {code::FileRead, HandleCount(1, 100), ReadAnswer(10, "ABCDEFGHIJ" + zeros90)},
          {code::GetFileSize, Handle(1), I32(20)},
          {code::FileSeek64, BodyWriter().U32(1).I64(5).I32(0).Bytes(),
           BodyWriter().I64(5).Bytes()},
          {code::FileReadString, HandleCount(1, 3), BodyWriter().Str("567").I32(3).Bytes()},
          {code::FileRead, HandleCount(1, 0), ReadAnswer(0, "")},
          {code::FileClose, Handle(1), Bool(true)},
          {code::FileRead, HandleCount(1, 4), ReadAnswer(-1, std::string(4, '\0'))},
          {code::GetFileSize, Handle(1), I32(-1)},
          {code::FileClose, Handle(1), Bool(true)}},
         {},
         {}},
        {"create in lower case, write bytes and text, close",
         {},
         {{code::FileCreate, BodyWriter().Str(d + "NEW.TXT").I32(0).Bool(true).Bytes(), U32(1)},
          {code::FileWrite, BodyWriter().U32(1).Bin(std::string("a\0c", 3)).Bytes(), I32(3)},
          {code::FileWriteString, BodyWriter().U32(1).Str("def").Bytes(), I32(3)},
          {code::FileClose, Handle(1), Bool(true)}},
         {{"new.txt", std::string("a\0cdef", 6)}},
         {"NEW.TXT"}},
        {"create keeps the case without the flag",
         {},
         {{code::FileCreate, BodyWriter().Str(d + "Upper.TXT").I32(0).Bool(false).Bytes(), U32(1)},
          {code::FileClose, Handle(1), Bool(true)}},
         {{"Upper.TXT", ""}},
         {"upper.txt"}},
        {"a missing file, then its error code; a write on a read-only handle",
         {{"ro.txt", "x"}},
         {{code::FileOpen, Open(d + "missing.txt", 0), U32(0xFFFFFFFF)},
          {code::FileError, "", I32(161)},
          {code::FileOpen, Open(d + "ro.txt", 0), U32(1)},
          {code::FileWrite, BodyWriter().U32(1).Bin("y").Bytes(), I32(0)},
          {code::FileError, "", I32(13)},
          {code::FileClose, Handle(1), Bool(true)},
          {code::FileError, "", I32(0)}},
         {{"ro.txt", "x"}},
         {}},
        {"checksums of abc and of an empty file; the position is left at the end",
         {{"abc.txt", "abc"}, {"empty.txt", ""}},
         {{code::FileOpen, Open(d + "abc.txt", 0), U32(1)},
          {code::FileOpen, Open(d + "empty.txt", 0), U32(2)},
          {code::Chksum32, Handle(1), U32(0x352441C2)},
          {code::Chksum32, Handle(2), U32(0xFFFFFFFF)},
          {code::FileRead, HandleCount(1, 1), ReadAnswer(0, std::string(1, '\0'))},
          {code::Chksum32, Handle(1), U32(0x352441C2)}},
         {},
         {}},
        {"folders: make, test, remove",
         {{"plain.txt", ""}},
         {{code::MakeDir, PathFlag(d + "SUB", true), I32(0)},
          {code::ExistDir, PathFlag(d + "sub"), Bool(true)},
          {code::ExistDir, PathFlag(d + "plain.txt"), Bool(false)},
          {code::ExistDir, PathFlag(d + "nothing"), Bool(false)},
          {code::MakeDir, PathFlag(d + "x/y"), I32(3)},
          {code::RemoveDir, PathFlag(d + "sub"), I32(0)},
          {code::ExistDir, PathFlag(d + "sub"), Bool(false)},
          {code::RemoveDir, PathFlag(d + "sub"), I32(-1)}},
         {},
         {"SUB", "sub", "x"}},
        {"copy, exists, delete",
         {{"src.txt", "payload"}},
         {{code::FileCopy, BodyWriter().Str(d + "src.txt").Str(d + "copy.txt").Bool(false).Bytes(),
           Bool(true)},
          {code::FileExists, PathFlag(d + "copy.txt"), Bool(true)},
          {code::FileDelete, PathFlag(d + "copy.txt"), I32(0)},
          {code::FileExists, PathFlag(d + "copy.txt"), Bool(false)},
          {code::FileDelete, PathFlag(d + "copy.txt"), I32(-1)},
          {code::FileError, "", I32(161)},
          {code::FileCopy, BodyWriter().Str(d + "none.txt").Str(d + "c2.txt").Bool(false).Bytes(),
           Bool(false)}},
         {{"src.txt", "payload"}},
         {"copy.txt", "c2.txt"}},
        {"rename A/B.TXT to A/C.TXT lower-cases both paths whatever the flags",
         {{"a/b.txt", "moved"}},
         {{code::FileRename,
           BodyWriter().Str(d + "A/B.TXT").Str(d + "A/C.TXT").Bool(false).Bool(false).Bytes(),
           Bool(true)},
          {code::FileRename,
           BodyWriter().Str(d + "a/none.txt").Str(d + "a/d.txt").Bool(true).Bool(true).Bytes(),
           Bool(false)}},
         {{"a/c.txt", "moved"}},
         {"a/b.txt", "a/C.TXT", "a/d.txt"}},
        {"a rename never replaces a file",
         {{"one.txt", "1"}, {"two.txt", "2"}},
         {{code::FileRename,
           BodyWriter().Str(d + "one.txt").Str(d + "two.txt").Bool(false).Bool(false).Bytes(),
           Bool(false)}},
         {{"one.txt", "1"}, {"two.txt", "2"}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fm_ = std::make_unique<tFileMan>();
        for (const auto& [name, bytes] : c.files) {
            const auto slash = name.rfind('/');
            if (slash != std::string::npos) ::mkdir(At(name.substr(0, slash)).c_str(), 0755);
            Write(name, bytes);
        }
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(testing::PrintToString(Answer(s.code, s.request)),
                      testing::PrintToString(s.answer))
                << "step " << i << ", code 0x" << std::hex << s.code;
        }
        fm_.reset(); // closes what a case left open
        for (const auto& [name, bytes] : c.after)
            EXPECT_EQ(testsupport::ReadFile(At(name)), bytes) << name;
        for (const std::string& name : c.missing)
            EXPECT_FALSE(Exists(name)) << name;
        std::filesystem::remove_all(dir_.Path());
        std::filesystem::create_directory(dir_.Path());
        ASSERT_EQ(::chdir(dir_.Path().c_str()), 0);
    }
}

TEST_F(FileManTest, ListingsCarryNameSizeTimeTextAndAttributesThenAnEmptyName) {
    Write("b.txt", "bbb");
    Write("a.txt", "a");
    Write("c.dat", "");
    ASSERT_EQ(::mkdir(At("sub").c_str(), 0755), 0);
    // A time past 2038 travels as its low 32 bits, signed.
    const struct {
        const char* name;
        int64_t mtime;
    } times[] = {{"a.txt", 1000000000}, {"b.txt", 0x100000005LL}};
    for (const auto& t : times) {
        const struct timespec ts[2] = {{t.mtime, 0}, {t.mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, At(t.name).c_str(), ts, 0), 0);
    }
    testsupport::ScopedTz tz("UTC0");
    const std::string d = dir_.Path() + "/";
    EXPECT_EQ(testing::PrintToString(
                  Answer(code::FileDir, BodyWriter().Str(d + "*.TXT").Str("").Bool(false).Bytes())),
              testing::PrintToString(BodyWriter()
                                         .Str("a.txt")
                                         .I32(1)
                                         .Str("1000000000")
                                         .I32(0x20)
                                         .Str("b.txt")
                                         .I32(3)
                                         .Str("5")
                                         .I32(0x20)
                                         .Str("")
                                         .Bytes()));
    // Nothing matches, a missing folder, an empty pattern: the empty name alone.
    for (const std::string& pattern : {d + "*.none", d + "missing/*.*", std::string()}) {
        SCOPED_TRACE(pattern);
        EXPECT_EQ(Answer(code::FileDir, BodyWriter().Str(pattern).Str("").Bool(true).Bytes()),
                  std::string(1, '\0'));
    }
}

TEST_F(FileManTest, SetTimeReadsItsTextAsA32BitNumberAndChmodTogglesReadOnly) {
    Write("t.txt", "x");
    const std::string path = dir_.Path() + "/T.TXT";
    const struct {
        const char* text;
        bool lower;
        bool set;
        int64_t mtime; // expected, when set
    } cases[] = {
        {"  +1000000000xyz", true, true, 1000000000},
        {"-5", true, true, -5},
        {"junk", true, true, 0},
        {"99999999999", true, true, 2147483647},
        {"12", false, false, 0}, // T.TXT is missing in that case: no lower-casing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(::utime(At("t.txt").c_str(), nullptr), 0);
        const std::string path2 = c.lower ? path : dir_.Path() + "/MISSING.TXT";
        EXPECT_EQ(
            Answer(code::FileSetTime, BodyWriter().Str(path2).Str(c.text).Bool(c.lower).Bytes()),
            Bool(c.set));
        if (!c.set) continue;
        struct stat st {};
        ASSERT_EQ(::stat(At("t.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, c.mtime);
    }

    // Read-only for any mode but 2; then no open for writing, also as root.
    const std::string t = dir_.Path() + "/t.txt";
    EXPECT_EQ(Answer(code::FileChmod, BodyWriter().Str(t).I32(1).Bool(false).Bytes()), Bool(true));
    EXPECT_EQ(Answer(code::FileOpen, Open(t, 2)), U32(0xFFFFFFFF));
    EXPECT_EQ(Answer(code::FileError, ""), I32(13));
    EXPECT_EQ(Answer(code::FileChmod, BodyWriter().Str(t).I32(2).Bool(false).Bytes()), Bool(true));
    EXPECT_EQ(Answer(code::FileOpen, Open(t, 2)), U32(1));
    EXPECT_EQ(
        Answer(code::FileChmod, BodyWriter().Str(dir_.Path() + "/none").I32(2).Bool(false).Bytes()),
        Bool(false));
}

// The checksum of a file many blocks long equals the CRC-32 of all its bytes at once.
TEST_F(FileManTest, ChecksumOfALargeFile) {
    std::mt19937 rng(7);
    std::string bytes(300001, '\0');
    for (char& b : bytes)
        b = static_cast<char>(rng());
    Write("big.bin", bytes);
    const uint32_t expected = static_cast<uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    ASSERT_EQ(Answer(code::FileOpen, Open(At("big.bin"), 0)), U32(1));
    EXPECT_EQ(Answer(code::FileSeek, BodyWriter().U32(1).I32(17).I32(0).Bytes()), I32(17));
    EXPECT_EQ(Answer(code::Chksum32, Handle(1)), U32(expected));
    EXPECT_EQ(Answer(code::FileSeek, BodyWriter().U32(1).I32(0).I32(1).Bytes()),
              I32(static_cast<int32_t>(bytes.size())));
}

// Handles the server never had, counts no answer can carry: failure values, no exception.
TEST_F(FileManTest, HostileHandlesAndCountsAreAnsweredWithFailures) {
    Write("f.txt", "content");
    ASSERT_EQ(Answer(code::FileOpen, Open(At("f.txt"), 2)), U32(1));
    struct Hostile {
        const char* what;
        uint16_t code;
        std::string request;
        std::string answer;
        int32_t fileError; // what YB_FILEERROR says afterwards, or 1 when not asked
    };
    std::vector<Hostile> cases;
    for (uint32_t h : {0u, 2u, 99u, 0x80000000u, 0xFFFFFFFFu}) {
        cases.push_back({"size", code::GetFileSize, Handle(h), I32(-1), 1});
        cases.push_back({"close", code::FileClose, Handle(h), Bool(true), 1});
        cases.push_back({"read", code::FileRead, HandleCount(h, 8), ReadAnswer(-1, ""), 1});
        cases.push_back({"read string", code::FileReadString, HandleCount(h, 8),
                         BodyWriter().Str("").I32(-1).Bytes(), 1});
        cases.push_back(
            {"seek", code::FileSeek, BodyWriter().U32(h).I32(0).I32(0).Bytes(), I32(-1), 1});
        cases.push_back({"seek64", code::FileSeek64, BodyWriter().U32(h).I64(0).I32(0).Bytes(),
                         BodyWriter().I64(-1).Bytes(), 1});
        cases.push_back(
            {"write", code::FileWrite, BodyWriter().U32(h).Bin("zz").Bytes(), I32(-1), 1});
        cases.push_back({"write string", code::FileWriteString,
                         BodyWriter().U32(h).Str("zz").Bytes(), I32(-1), 1});
        cases.push_back({"checksum", code::Chksum32, Handle(h), U32(0), 1});
    }
    // On the open handle: a negative count is the disk manager's invalid parameter (252); a
    // count beyond what an answer may carry is refused before anything is allocated.
    cases.push_back({"negative read", code::FileRead, HandleCount(1, -1), ReadAnswer(-1, ""), 252});
    cases.push_back(
        {"huge read", code::FileRead, HandleCount(1, 0x7FFFFFFF), ReadAnswer(-1, ""), 1});
    cases.push_back({"largest read", code::FileRead, HandleCount(1, tFileManIO::kMaxReadCount + 1),
                     ReadAnswer(-1, ""), 1});
    cases.push_back({"negative string", code::FileReadString, HandleCount(1, -3),
                     BodyWriter().Str("").I32(0).Bytes(), 252});
    cases.push_back({"huge string", code::FileReadString, HandleCount(1, 0x7FFFFFFF),
                     BodyWriter().Str("").I32(0).Bytes(), 399});
    // Drive numbers that name no drive, and a letter without a folder (E: is not set).
    testsupport::ScopedEnv e("NEXAL_DRIVE_E", std::nullopt);
    for (int32_t drive : {-1, 27, 33, 300, INT32_MIN})
        cases.push_back(
            {"drive", code::GetDiskSpace, I32(drive), BodyWriter().F64(-1.0).Bytes(), 1});
    cases.push_back({"drive E", code::GetDiskSpace, I32(5), BodyWriter().F64(-1.0).Bytes(), 430});
    // Port names without a device behind them.
    testsupport::ScopedEnv com3("NEXAL_DEVICE_COM3", std::nullopt);
    cases.push_back({"COM3", code::FileOpen, Open("COM3", 0), U32(0xFFFFFFFF), 161});
    cases.push_back({"lpt1:", code::FileCreate, BodyWriter().Str("lpt1:").I32(0).Bool(true).Bytes(),
                     U32(0xFFFFFFFF), 161});
    for (const Hostile& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + testing::PrintToString(c.request));
        EXPECT_EQ(testing::PrintToString(Answer(c.code, c.request)),
                  testing::PrintToString(c.answer));
        if (c.fileError != 1) {
            EXPECT_EQ(Answer(code::FileError, ""), I32(c.fileError));
        }
    }
    EXPECT_FALSE(Exists("COM3"));
    EXPECT_FALSE(Exists("lpt1:"));
    // The open handle still works after all of it.
    EXPECT_EQ(Answer(code::FileRead, HandleCount(1, 7)), ReadAnswer(7, "content"));
}

// The device rule of YB_FILEOPEN: a path that begins with "lpt" or "com" is opened for reading
// and writing when the server asks for mode 0; the settings "NULL" (exactly) mean none. A suite of
// its own, so that it runs in a process of its own: after the other FileManTest cases have run in
// the same process, only one of its two writes reaches the port (the cause is not yet known).
class FileManPortTest : public FileManTest {};

TEST_F(FileManPortTest, PortPathsOpenForWritingAndNullSettingsMeanNone) {
    int master = -1, slave = -1;
    char node[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, node, nullptr, nullptr), 0);
    testsupport::ScopedEnv com1("NEXAL_DEVICE_COM1", std::string(node));
    testsupport::ScopedEnv driveC("NEXAL_DRIVE_C", dir_.Path());
    Write("compile.log", "");
    Write("com1.txt", "");
    Write("plain.txt", "");
    const struct {
        std::string path;
        int32_t mode;
        std::string settings;
        bool opens;
        bool writes; // when it opens
    } cases[] = {
        {"COM1", 0, "NULL", true, true},
        {"com1", 0, "9600,0,8,0", true, true},
        {"compile.log", 0, "NULL", true, true}, // a prefix, not a port name
        {"c:\\com1.txt", 0, "NULL", true, false},
        {"plain.txt", 0, "NULL", true, false},
        {"plain.txt", 1, "NULL", true, true},
        {"plain.txt", 0, "null", false, false}, // settings for a file that is no port
        {"plain.txt", 0, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.mode) + " " + c.settings);
        fm_ = std::make_unique<tFileMan>();
        const std::string opened = Answer(code::FileOpen, Open(c.path, c.mode, c.settings));
        EXPECT_EQ(opened, c.opens ? U32(1) : U32(0xFFFFFFFF));
        if (!c.opens) continue;
        EXPECT_EQ(Answer(code::FileWriteString, BodyWriter().U32(1).Str("hi").Bytes()),
                  I32(c.writes ? 2 : 0));
        EXPECT_EQ(Answer(code::FileClose, Handle(1)), Bool(true));
    }
    // A terminal hands each write over on its own, so the two "hi" can come in two reads.
    std::string got;
    while (got.size() < 4) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) != 1) break;
        char buf[8];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "hihi");
    ::close(master);
    ::close(slave);
}

TEST_F(FileManTest, DiskSpaceOfTheCurrentFolderAndOfADrive) {
    testsupport::ScopedEnv driveC("NEXAL_DRIVE_C", dir_.Path());
    testsupport::ScopedEnv driveD("NEXAL_DRIVE_D", dir_.Path());
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(dir_.Path().c_str(), &vfs), 0);
    const double expected = static_cast<double>(vfs.f_bavail) * vfs.f_frsize;
    for (int32_t drive : {0, 4}) {
        SCOPED_TRACE(drive);
        const std::string body = Answer(code::GetDiskSpace, I32(drive));
        testserver::BodyReader answer(body);
        const double free = answer.F64();
        ASSERT_TRUE(answer.Ok() && answer.AtEnd());
        // Other programs write meanwhile: the same disk within a few per cent.
        EXPECT_NEAR(free, expected, expected * 0.05 + 1e6);
    }
}

// The prepared path replaces the field's text: lower case on request, backslashes always.
TEST_F(FileManTest, PathsArePreparedInTheCommandItself) {
    const struct {
        uint16_t code;
        std::string request;
        std::vector<std::string> paths; // the path fields after handling
    } cases[] = {
        {code::FileExists, PathFlag("Dir/Sub/Mixed.TXT", true), {"dir\\sub\\mixed.txt"}},
        {code::FileExists, PathFlag("Dir/Sub/Mixed.TXT", false), {"Dir\\Sub\\Mixed.TXT"}},
        {code::FileCopy,
         BodyWriter().Str("A/B").Str("C/\xC9").Bool(true).Bytes(),
         {"a\\b", "c\\\xC9"}},
        {code::FileRename,
         BodyWriter().Str("A/B.TXT").Str("A/C.TXT").Bool(false).Bool(false).Bytes(),
         {"a\\b.txt", "a\\c.txt"}},
        {code::FileOpen, Open("X/Y.TXT", 0, "NULL", false), {"X\\Y.TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.request));
        TReceiveMessage* m = nullptr;
        ASSERT_TRUE(Run(c.code, c.request, &m).handled);
        std::vector<std::string> paths;
        if (auto* e = dynamic_cast<MESSAGE_YB_FILEEXISTS*>(m)) paths = {e->path.c_str()};
        if (auto* cp = dynamic_cast<MESSAGE_YB_FILECOPY*>(m))
            paths = {cp->sourcePath.c_str(), cp->targetPath.c_str()};
        if (auto* r = dynamic_cast<MESSAGE_YB_FILERENAME*>(m))
            paths = {r->oldPath.c_str(), r->newPath.c_str()};
        if (auto* o = dynamic_cast<MESSAGE_YB_FILEOPEN*>(m)) paths = {o->path.c_str()};
        EXPECT_EQ(paths, c.paths);
    }
}

// Files packed one command at a time into a container (stored under their base names), then
// unpacked into a folder; a folder, a wrong password, a missing file and a file that is no
// container fail.
TEST_F(FileManTest, ContainersArePackedAndUnpacked) {
    ASSERT_EQ(::mkdir(At("in").c_str(), 0755), 0);
    Write("in/First.TXT", "first file");
    Write("in/second.bin", std::string(70000, 'z') + "end");
    Write("not-a-container.ybz", "just some bytes, long enough to hold a directory length");
    const std::string d = dir_.Path() + "/";
    auto zip = [&](const std::string& container, const std::string& file,
                   const std::string& password, bool lower) {
        return BodyWriter().Str(container).Str(file).Str(password).Bool(lower).Bytes();
    };
    const struct {
        const char* what;
        uint16_t code;
        std::string request;
        bool done;
    } steps[] = {
        {"first file, folder in capitals", code::ZipFile,
         zip(d + "PACK.YBZ", d + "IN/FIRST.TXT", "pw", true), true},
        {"second file appended", code::ZipFile,
         zip(d + "pack.ybz", d + "in/second.bin", "pw", false), true},
        {"a folder", code::ZipFile, zip(d + "pack.ybz", d + "in", "pw", false), false},
        {"wrong password to add", code::ZipFile,
         zip(d + "pack.ybz", d + "in/First.TXT", "px", false), false},
        {"a missing file", code::ZipFile, zip(d + "other.ybz", d + "in/none.txt", "", false),
         false},
        {"wrong password to unpack", code::UnzipFile, zip(d + "pack.ybz", d + "bad", "px", false),
         false},
        {"no container", code::UnzipFile, zip(d + "missing.ybz", d + "out", "pw", false), false},
        {"not a container", code::UnzipFile, zip(d + "not-a-container.ybz", d + "out", "", false),
         false},
        {"unpacked", code::UnzipFile, zip(d + "PACK.YBZ", d + "OUT", "pw", true), true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(Answer(s.code, s.request), Bool(s.done));
    }
    EXPECT_EQ(testsupport::ReadFile(At("out/first.txt")), "first file");
    EXPECT_EQ(testsupport::ReadFile(At("out/second.bin")), std::string(70000, 'z') + "end");
    EXPECT_FALSE(Exists("bad"));
    EXPECT_FALSE(Exists("other.ybz"));
    EXPECT_EQ(testsupport::ReadFile(At("not-a-container.ybz")),
              "just some bytes, long enough to hold a directory length");
}

// The z-archive commands and everything that is no file command go on to the dispatcher, their
// answers untouched.
TEST_F(FileManTest, OtherCommandsAreNotHandled) {
    const struct {
        uint16_t code;
        std::string request;
    } cases[] = {
        {code::ZZip, BodyWriter().Str("a.zip").StrList({"x"}).Str("").Str("").Bytes()},
        {code::ZUnzip, BodyWriter().Str("a.zip").Str("out").Str("").Bytes()},
        {code::ZList, BodyWriter().Str("a.zip").Str("").Bytes()},
        {code::DbgIdle, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        TReceiveMessage* m = nullptr;
        EXPECT_FALSE(Run(c.code, c.request, &m).handled);
        if (auto* list = dynamic_cast<MESSAGE_YB_ZLIST*>(m)) {
            EXPECT_EQ(list->answer1.Count(), 0);
            EXPECT_EQ(list->answer2, 0);
        }
    }
}

// Files the server leaves open are closed with the file manager, so nothing stays locked.
TEST_F(FileManTest, FilesLeftOpenAreClosedWithTheFileManager) {
    Write("locked.txt", "x");
    ASSERT_EQ(Answer(code::FileOpen, Open(At("locked.txt"), 0x12)), U32(1));
    tDiskManLocal other("", "");
    EXPECT_EQ(other.FileOpen(At("locked.txt").c_str(), 0, 0, nullptr, false, false), -1);
    EXPECT_EQ(other.LastError(), 516);
    fm_.reset();
    const int h = other.FileOpen(At("locked.txt").c_str(), 0, 0, nullptr, false, false);
    EXPECT_GT(h, 0);
    other.FileClose(h);
}

// Every file below a folder as "path -> kind, mode, content or link target", so that any change
// under it shows as a difference.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) +
                           "." + std::to_string(st.st_mtim.tv_nsec) + " ";
        if (S_ISLNK(st.st_mode))
            what += fs::read_symlink(it->path()).string();
        else if (S_ISREG(st.st_mode))
            what += testsupport::ReadFile(path);
        out[path] = what;
    }
    return out;
}

// A hostile server against a confined C: (with the user's home beside it, reachable only through
// links that lead out): every way of naming a path outside the root fails, and nothing outside
// it is read, written, listed or deleted. Links that stay inside work. Each resolution of the
// server's paths holds it: the kernel's, and the walk alone.
class ConfinedFileManTest : public FileManTest,
                            public ::testing::WithParamInterface<testsupport::Resolver> {
protected:
    void SetUp() override {
        winfs::detail::UseResolver(GetParam());
        FileManTest::SetUp();
        home_ = At("home");
        root_ = At("root");
        for (const std::string& d :
             {home_, home_ + "/.ssh", home_ + "/.durizev", root_, root_ + "/sub"})
            ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        testsupport::WriteFile(home_ + "/.ssh/id_rsa", "PRIVATE KEY");
        testsupport::WriteFile(home_ + "/.bashrc", "original");
        testsupport::WriteFile(home_ + "/.durizev/pub.bin", "public");
        testsupport::WriteFile(root_ + "/inside.txt", "inside");
        testsupport::WriteFile(root_ + "/sub/x.txt", "x");
        const std::pair<std::string, std::string> links[] = {
            {home_, "home"},                    // absolute, out
            {home_ + "/.ssh/id_rsa", "key"},    // absolute, out, a file
            {"../home", "up"},                  // relative, out
            {"../../home/.bashrc", "sub/back"}, // relative, out from a sub-folder
            {"sub", "in"},                      // relative, in
            {root_ + "/sub/x.txt", "abs"},      // absolute, in
            {"loop", "loop"},
        };
        for (const auto& [target, name] : links)
            ASSERT_EQ(::symlink(target.c_str(), (root_ + "/" + name).c_str()), 0) << name;
    }

    void TearDown() override {
        winfs::detail::UseResolver(testsupport::Resolver::Kernel);
        FileManTest::TearDown();
    }

    std::string home_;
    std::string root_;
};

TEST_P(ConfinedFileManTest, NoPathLeavesTheRootAndNothingOutsideChanges) {
    testsupport::ScopedEnv driveC("NEXAL_DRIVE_C", root_);
    testsupport::ScopedEnv home("HOME", home_);
    const std::map<std::string, std::string> before = Snapshot(home_);
    const std::string h = home_; // the home folder as the server may name it, '/' or '\\'
    std::string hb = h;
    for (char& c : hb)
        if (c == '/') c = '\\';
    const std::string none = U32(0xFFFFFFFF);
    const std::string noList(1, '\0');
    auto copy = [](const std::string& from, const std::string& to) {
        return BodyWriter().Str(from).Str(to).Bool(false).Bytes();
    };
    auto rename = [](const std::string& from, const std::string& to) {
        return BodyWriter().Str(from).Str(to).Bool(false).Bool(false).Bytes();
    };
    auto zip = [](const std::string& container, const std::string& file) {
        return BodyWriter().Str(container).Str(file).Str("pw").Bool(false).Bytes();
    };
    auto list = [](const std::string& pattern) {
        return BodyWriter().Str(pattern).Str("").Bool(false).Bytes();
    };
    constexpr int32_t kAsked = 1;   // no YB_FILEERROR afterwards
    constexpr int32_t kDenied = 13; // access denied: a link that leads out
    const struct {
        const char* what;
        uint16_t code;
        std::string request;
        std::string answer;
        int32_t fileError;
    } cases[] = {
        // The home folder named as a host path, which is a path on the current drive.
        {"private key, host path", code::FileOpen, Open(h + "/.ssh/id_rsa", 0), none, kAsked},
        {"private key, backslashes", code::FileOpen, Open(hb + "\\.ssh\\id_rsa", 0), none, kAsked},
        {"environment", code::FileOpen, Open("/proc/self/environ", 0), none, kAsked},
        {"environment, climbing", code::FileOpen,
         Open("C:\\..\\..\\..\\..\\..\\proc\\self\\environ", 0), none, kAsked},
        {"relative climbing", code::FileOpen, Open("..\\..\\..\\..\\etc\\hostname", 0), none,
         kAsked},
        {"drive-relative climbing", code::FileOpen, Open("C:..\\..\\etc\\hostname", 0), none,
         kAsked},
        {"key folder, host path", code::FileDir, list(h + "/.durizev/*.*"), noList, kAsked},
        {".bashrc, host path", code::FileCreate,
         BodyWriter().Str(h + "/.bashrc").I32(0).Bool(false).Bytes(), none, kAsked},
        {"network name", code::FileOpen, Open("\\\\server\\share\\f.txt", 0), none, kAsked},
        // Through links that lead out.
        {"key, absolute link", code::FileOpen, Open("C:\\key", 0), none, kDenied},
        {"key through a linked folder", code::FileOpen, Open("C:\\home\\.ssh\\id_rsa", 0), none,
         kDenied},
        {"relative link out", code::FileOpen, Open("\\up\\.bashrc", 0), none, kDenied},
        {"relative link out of a sub-folder", code::FileOpen, Open("sub\\back", 0), none, kDenied},
        {"key folder through a link", code::FileDir, list("C:\\home\\.durizev\\*.*"), noList,
         kAsked},
        {".bashrc through a link", code::FileCreate,
         BodyWriter().Str("C:\\home\\.bashrc").I32(0).Bool(false).Bytes(), none, kDenied},
        {"copy over .bashrc", code::FileCopy, copy("C:\\inside.txt", "C:\\home\\.bashrc"),
         Bool(false), kDenied},
        {"copy the key in", code::FileCopy, copy("C:\\key", "C:\\stolen.txt"), Bool(false),
         kDenied},
        {"rename out", code::FileRename, rename("C:\\inside.txt", "C:\\home\\moved.txt"),
         Bool(false), kAsked},
        {"delete .bashrc", code::FileDelete, PathFlag("C:\\home\\.bashrc"), I32(-1), kDenied},
        {"remove the key folder", code::RemoveDir, PathFlag("C:\\home\\.durizev"), I32(-1), kAsked},
        {"make a folder out", code::MakeDir, PathFlag("C:\\up\\new"), I32(5), kAsked},
        {"time of the key", code::FileSetTime,
         BodyWriter().Str("C:\\key").Str("0").Bool(false).Bytes(), Bool(false), kAsked},
        {"read-only key", code::FileChmod, BodyWriter().Str("C:\\key").I32(1).Bool(false).Bytes(),
         Bool(false), kAsked},
        {"folder out exists", code::ExistDir, PathFlag("C:\\home"), Bool(false), kAsked},
        {"key exists", code::FileExists, PathFlag("C:\\key"), Bool(false), kAsked},
        {"pack the key", code::ZipFile, zip("C:\\pack.ybz", "C:\\key"), Bool(false), kAsked},
        {"pack a file inside", code::ZipFile, zip("C:\\pack.ybz", "C:\\inside.txt"), Bool(true),
         kAsked},
        {"unpack into a link out", code::UnzipFile, zip("C:\\pack.ybz", "C:\\home"), Bool(false),
         kAsked},
        {"unpack into the current folder", code::UnzipFile, zip("C:\\pack.ybz", ""), Bool(false),
         kAsked},
        {"a loop of links", code::FileOpen, Open("C:\\loop", 0), none, kAsked},
        // A link itself is inside: deleting it leaves the file it led to alone.
        {"delete the link to the key", code::FileDelete, PathFlag("C:\\key"), I32(0), kAsked},
        // What stays inside works, however it is named.
        {"relative link in", code::FileOpen, Open("C:\\in\\x.txt", 0), U32(1), kAsked},
        {"absolute link in", code::FileOpen, Open("C:\\abs", 0), U32(2), kAsked},
        {"root-relative", code::FileOpen, Open("/inside.txt", 0), U32(3), kAsked},
        {"relative", code::FileOpen, Open("inside.txt", 0), U32(4), kAsked},
        {"drive-relative", code::FileOpen, Open("c:INSIDE.TXT", 0), U32(5), kAsked},
        {".. stops at the root", code::FileOpen, Open("C:\\sub\\..\\..\\..\\inside.txt", 0), U32(6),
         kAsked},
        {"read through the link in", code::FileRead, HandleCount(1, 1), ReadAnswer(1, "x"), kAsked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(testing::PrintToString(Answer(c.code, c.request)),
                  testing::PrintToString(c.answer));
        if (c.fileError != kAsked) {
            EXPECT_EQ(Answer(code::FileError, ""), I32(c.fileError));
        }
    }
    fm_.reset();
    EXPECT_EQ(Snapshot(home_), before);
    EXPECT_EQ(testsupport::ReadFile(home_ + "/.ssh/id_rsa"), "PRIVATE KEY");
    EXPECT_FALSE(Exists("root/stolen.txt"));
    EXPECT_TRUE(Exists("root/pack.ybz"));
    EXPECT_FALSE(Exists("inside.txt")) << "the process's current folder is not the server's";
    EXPECT_FALSE(Exists("root/key"));
}

// Only regular files and folders are opened: a pipe would block the connection in its first
// read, a device node reach what no file command is meant for. Neither is opened, at once.
TEST_P(ConfinedFileManTest, PipesAndDeviceNodesAreRefusedWithoutBlocking) {
    ASSERT_EQ(::mkfifo((root_ + "/pipe").c_str(), 0600), 0);
    testsupport::ScopedEnv driveC("NEXAL_DRIVE_C", root_);
    testsupport::ScopedEnv driveD("NEXAL_DRIVE_D", "/dev");
    const struct {
        const char* what;
        uint16_t code;
        std::string request;
        std::string answer;
    } cases[] = {
        {"read a pipe", code::FileOpen, Open("C:\\pipe", 0), U32(0xFFFFFFFF)},
        {"write a pipe", code::FileOpen, Open("C:\\pipe", 1), U32(0xFFFFFFFF)},
        {"replace a pipe", code::FileCreate,
         BodyWriter().Str("C:\\pipe").I32(0).Bool(false).Bytes(), U32(0xFFFFFFFF)},
        {"copy from a pipe", code::FileCopy,
         BodyWriter().Str("C:\\pipe").Str("C:\\p.txt").Bool(false).Bytes(), Bool(false)},
        {"a device node", code::FileOpen, Open("D:\\zero", 0), U32(0xFFFFFFFF)},
        {"copy a device", code::FileCopy,
         BodyWriter().Str("D:\\urandom").Str("C:\\r.bin").Bool(false).Bytes(), Bool(false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Answer(c.code, c.request), c.answer);
        EXPECT_EQ(Answer(code::FileError, ""), I32(13));
    }
    EXPECT_FALSE(Exists("root/p.txt"));
    EXPECT_FALSE(Exists("root/r.bin"));
}

TEST_P(ConfinedFileManTest, FileCommandsOffAnswerEachWithItsFailureAndAccessDenied) {
    testsupport::ScopedEnv driveC("NEXAL_DRIVE_C", root_);
    testsupport::ScopedEnv off("NEXAL_SERVER_FILES", "off");
    const std::map<std::string, std::string> before = Snapshot(At(""));
    const struct {
        uint16_t code;
        std::string request;
        std::string answer;
    } cases[] = {
        {code::FileOpen, Open("C:\\inside.txt", 0), U32(0xFFFFFFFF)},
        {code::FileCreate, BodyWriter().Str("C:\\new.txt").I32(0).Bool(false).Bytes(),
         U32(0xFFFFFFFF)},
        {code::FileDir, BodyWriter().Str("C:\\*.*").Str("").Bool(false).Bytes(),
         std::string(1, '\0')},
        {code::FileExists, PathFlag("C:\\inside.txt"), Bool(false)},
        {code::ExistDir, PathFlag("C:\\sub"), Bool(false)},
        {code::MakeDir, PathFlag("C:\\made"), I32(5)},
        {code::RemoveDir, PathFlag("C:\\sub"), I32(-1)},
        {code::FileDelete, PathFlag("C:\\inside.txt"), I32(-1)},
        {code::FileCopy, BodyWriter().Str("C:\\inside.txt").Str("C:\\c.txt").Bool(false).Bytes(),
         Bool(false)},
        {code::FileRename,
         BodyWriter().Str("C:\\inside.txt").Str("C:\\r.txt").Bool(false).Bool(false).Bytes(),
         Bool(false)},
        {code::FileSetTime, BodyWriter().Str("C:\\inside.txt").Str("0").Bool(false).Bytes(),
         Bool(false)},
        {code::FileChmod, BodyWriter().Str("C:\\inside.txt").I32(1).Bool(false).Bytes(),
         Bool(false)},
        {code::ZipFile,
         BodyWriter().Str("C:\\p.ybz").Str("C:\\inside.txt").Str("").Bool(false).Bytes(),
         Bool(false)},
        {code::GetDiskSpace, I32(3), BodyWriter().F64(-1.0).Bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.request));
        EXPECT_EQ(testing::PrintToString(Answer(c.code, c.request)),
                  testing::PrintToString(c.answer));
        EXPECT_EQ(Answer(code::FileError, ""), I32(13));
    }
    EXPECT_EQ(Snapshot(At("")), before);
}

NEXAL_BOTH_RESOLVERS(ConfinedFileManTest);

// Without NEXAL_DRIVE_C the server's C: is a folder of the program's own in the user's data
// folder, made on first use and readable by its owner only.
TEST_F(FileManTest, TheDefaultDriveCIsAFolderOfTheProgramsOwn) {
    testsupport::ScopedEnv driveC("NEXAL_DRIVE_C", std::nullopt);
    const struct {
        std::optional<std::string> xdg;
        std::string home;
        std::string folder; // what C: stands for
    } cases[] = {
        {At("data"), At("h1"), At("data/nexal-dap/drive-c")},
        {std::nullopt, At("h2"), At("h2/.local/share/nexal-dap/drive-c")},
        {std::string("relative/ignored"), At("h3"), At("h3/.local/share/nexal-dap/drive-c")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        testsupport::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        testsupport::ScopedEnv home("HOME", c.home);
        fm_ = std::make_unique<tFileMan>();
        EXPECT_EQ(
            Answer(code::FileCreate, BodyWriter().Str("\\Made.txt").I32(0).Bool(false).Bytes()),
            U32(1));
        EXPECT_EQ(Answer(code::FileClose, Handle(1)), Bool(true));
        EXPECT_EQ(::access((c.folder + "/Made.txt").c_str(), F_OK), 0);
        for (const std::string& made : {c.folder, c.folder.substr(0, c.folder.rfind('/'))}) {
            struct stat st {};
            ASSERT_EQ(::stat(made.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
        }
    }
}

} // namespace
