// The server's file-system commands over a live connection: the test server sends them while the
// debugger's start exchange runs, and the connection thread answers each from the local disk
// through the connection's own file manager, also after commands that must fail.
#include "lib_comm_toolchains/dbgsend.h"
#include "session_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <string>

#include <unistd.h>
#include <zlib.h>

namespace sessiontest {
namespace {

using testserver::BodyReader;

constexpr uint16_t kChannel = 2;

std::string Bool(bool b) {
    return BodyWriter().Bool(b).Bytes();
}

TEST(FileCommandsTest, TheServerWorksOnLocalFilesThroughTheConnection) {
    testsupport::TempDir dir;
    testsupport::ScopedEnv noPort("NEXAL_DEVICE_COM4", std::nullopt);
    // The server names the folder as its drive C:.
    testsupport::ScopedEnv driveC("NEXAL_DRIVE_C", dir.Path());
    const std::string d = "C:\\";
    const std::string text = "hello world";
    const uint32_t crc = static_cast<uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));

    TestServer server;
    ConnectionScript script;
    script.Expect(code::DbgStarted, 1);
    auto ask = [&](uint16_t command, const std::string& body, const std::string& answer) {
        script.Send(Record{kChannel, command, body}).ExpectBody(code::Return, kChannel, answer);
    };
    ask(code::FileCreate, BodyWriter().Str(d + "Report.TXT").I32(0).Bool(true).Bytes(),
        BodyWriter().U32(1).Bytes());
    ask(code::FileWrite, BodyWriter().U32(1).Bin(text).Bytes(), BodyWriter().I32(11).Bytes());
    ask(code::FileSeek, BodyWriter().U32(1).I32(6).I32(0).Bytes(), BodyWriter().I32(6).Bytes());
    ask(code::FileRead, BodyWriter().U32(1).I32(5).Bytes(),
        BodyWriter().I32(5).Bin("world").Bytes());
    ask(code::Chksum32, BodyWriter().U32(1).Bytes(), BodyWriter().U32(crc).Bytes());
    ask(code::FileClose, BodyWriter().U32(1).Bytes(), Bool(true));
    script
        .Send(Record{kChannel, code::FileDir,
                     BodyWriter().Str(d + "*.txt").Str("").Bool(false).Bytes()})
        .Expect(
            code::Return, kChannel,
            [](const Record& r) {
                BodyReader b(r.body);
                const std::string name = b.Str();
                const int32_t size = b.I32();
                const std::string time = b.Str();
                const int32_t attributes = b.I32();
                const std::string end = b.Str();
                return b.Ok() && b.AtEnd() && name == "report.txt" && size == 11 && !time.empty() &&
                       time.find_first_not_of("-0123456789") == std::string::npos &&
                       attributes == 0x20 && end.empty();
            },
            "one entry: report.txt, 11 bytes, a time, the archive attribute");
    ask(code::FileRename,
        BodyWriter().Str(d + "report.txt").Str(d + "Final.TXT").Bool(false).Bool(false).Bytes(),
        Bool(true));
    ask(code::FileExists, BodyWriter().Str(d + "FINAL.TXT").Bool(true).Bytes(), Bool(true));
    // Hostile: a handle never given, one closed, a count no answer carries, a port without a
    // device.
    ask(code::FileRead, BodyWriter().U32(77).I32(10).Bytes(), BodyWriter().I32(-1).Bin("").Bytes());
    ask(code::FileRead, BodyWriter().U32(1).I32(0x7FFFFFFF).Bytes(),
        BodyWriter().I32(-1).Bin("").Bytes());
    ask(code::FileClose, BodyWriter().U32(0xFFFFFFFF).Bytes(), Bool(true));
    ask(code::FileOpen, BodyWriter().Str("COM4").I32(0).Str("NULL").Bool(false).Bytes(),
        BodyWriter().U32(0xFFFFFFFF).Bytes());
    ask(code::FileError, "", BodyWriter().I32(161).Bytes());
    // And the connection goes on working: the file packed into a container, deleted, and
    // unpacked from the container into a folder.
    ask(code::ZipFile,
        BodyWriter().Str(d + "keep.ybz").Str(d + "final.txt").Str("pw").Bool(false).Bytes(),
        Bool(true));
    ask(code::FileDelete, BodyWriter().Str(d + "final.txt").Bool(false).Bytes(),
        BodyWriter().I32(0).Bytes());
    ask(code::FileExists, BodyWriter().Str(d + "final.txt").Bool(false).Bytes(), Bool(false));
    ask(code::UnzipFile,
        BodyWriter().Str(d + "keep.ybz").Str(d + "Back").Str("pw").Bool(false).Bytes(), Bool(true));
    script.Send(testserver::Answer(1));
    server.Add(script);

    Session s(server);
    ASSERT_TRUE(s.Start());
    ASSERT_NE(SendDbgStarted(&s.thread, false, false), nullptr);
    EXPECT_TRUE(testsupport::PumpUntil([&] { return s.ends == 1; }));
    EXPECT_EQ(server.Verdict(), "");
    EXPECT_EQ(s.received, 0) << "file commands never reach the receivers";
    EXPECT_EQ(s.thread.GetState(), TDebuggerThread::STATE_CONNECTED);
    EXPECT_EQ(::access(dir.File("final.txt").c_str(), F_OK), -1);
    EXPECT_EQ(testsupport::ReadFile(dir.File("Back/final.txt")), text);
}

} // namespace
} // namespace sessiontest
