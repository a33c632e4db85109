// The last-error texts, the trace line and the hex dump of the sockets, and where traces go.
#include "lib_base/sockets.h"
#include "platform/log.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The count and the digest pin every text without listing them, so a change to any code, text or
// their order changes the hash.
TEST(SocketErrorTexts, TableIsPinnedByCodesCountAndDigest) {
    // The codes that have a text, and an FNV-1a digest of "code|text\n" over all of them in
    // this order, both taken from the reference table independently of the code.
    const unsigned codes[] = {
        8,     87,    995,   996,   997,   10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036,
        10037, 10038, 10039, 10040, 10041, 10042, 10043, 10044, 10045, 10046, 10047, 10048, 10049,
        10050, 10051, 10052, 10053, 10054, 10055, 10056, 10057, 10058, 10059, 10060, 10061, 10062,
        10063, 10064, 10065, 10066, 10067, 10068, 10069, 10070, 10071, 10091, 10092, 10093, 10101,
        10102, 10103, 10104, 10105, 10106, 10107, 10108, 10109, 10112, 11001, 11002, 11003, 11004};
    EXPECT_EQ(std::size(codes), 65u);
    EXPECT_EQ(SocketErrorTextCount(), 65);
    std::string joined;
    for (unsigned code : codes) {
        const std::string text = SocketErrorText(code);
        EXPECT_NE(text, "UNKNOW ERROR (WIN)") << code;
        joined += std::to_string(code) + "|" + text + "\n";
    }
    // 32-bit FNV-1a: start from the offset basis, then XOR in each byte and multiply by the prime.
    std::uint32_t h = 2166136261u;
    for (unsigned char b : joined)
        h = (h ^ b) * 16777619u;
    EXPECT_EQ(joined.size(), 2165u);
    EXPECT_EQ(h, 0x3ef2a80bu);
}

TEST(SocketErrorTexts, SpotChecksAndUnknownCodes) {
    // Code 0 maps to empty text, while unlisted codes, including the highest unsigned value, get
    // the fallback text.
    EXPECT_STREQ(SocketErrorText(0), "");
    EXPECT_STREQ(SocketErrorText(10061), "Connection refused.");
    EXPECT_STREQ(SocketErrorText(10038), "tSocket operation on non-socket.");
    EXPECT_STREQ(SocketErrorText(10049), "Can't assign requested address.");
    EXPECT_STREQ(SocketErrorText(11002), "Nonauthoritative host not found. Try again later.");
    for (unsigned code : {1u, 9u, 10000u, 10090u, 12345u, 0xFFFFFFFFu})
        EXPECT_STREQ(SocketErrorText(code), "UNKNOW ERROR (WIN)") << code;

    tSocket s("127.0.0.1", 1, 1);
    tString text;
    // -1 is stored as 0xFFFFFFFF and reads back with the fallback text.
    s.SetLastError(static_cast<unsigned>(-1), "x");
    EXPECT_EQ(s.GetLastError(text), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(text.c_str()), "UNKNOW ERROR (WIN)");
    s.SetLastError(10038, "x");
    EXPECT_EQ(s.GetLastError(text), 10038u);
    EXPECT_EQ(std::string(text.c_str()).rfind("tSocket", 0), 0u);
}

TEST(SocketTrace, LineAndHexDumpLayouts) {
    const platform::LocalTime at{2017, 1, 24, 2, 10, 45, 39, 7};
    // The prefix holds the date as yymmdd and the thread, and the mode and text follow as given.
    EXPECT_EQ(std::string(SocketTraceLine(at, 42, 2, "x\n").c_str()),
              "[170124 10:45:39.7][Thread 42][SOCKET] Mode 2 x\n");

    const char three[] = {'A', '\n', static_cast<char>(0xFF)};
    // Length is used so every byte of the dump is kept.
    const std::string dump(HexDumpText(three, 3).c_str(), HexDumpText(three, 3).Length());
    // Each byte takes three columns, padded to 48 (9 + 39). Control characters show as '_' in the
    // bracketed part, 0xFF appears as it is, and a blank line ends the dump, so empty input gives
    // only "\n".
    EXPECT_EQ(dump, "41 0A FF " + std::string(39, ' ') + "[A_\xFF]\n\n");
    EXPECT_EQ(std::string(HexDumpText("", 0).c_str()), "\n");

    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.push_back(static_cast<char>(0x30 + i));
    const tString two = HexDumpText(seventeen.data(), 17);
    // Sixteen bytes fill a line. The seventeenth starts a new line, padded with 3 + 45 = 48
    // columns.
    EXPECT_EQ(std::string(two.c_str()),
              "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F [0123456789:;<=>?]\n"
              "40 " +
                  std::string(45, ' ') + "[@]\n\n");
}

// Traces and dumps reach the process log and never standard output (the DAP channel).
TEST(SocketTrace, TracesGoToTheLogOnly) {
    // The log writes only to the temporary file, with stderr off, so the stdout capture catches
    // any stray output.
    nexlog::Reset();
    testsupport::TempDir dir;
    const std::string path = dir.File("trace.log");
    testsupport::StdoutCapture out;
    ASSERT_TRUE(nexlog::AddFile(path.c_str(), true, nexlog::Verbosity_9));
    nexlog::StderrOff();
    {
        tSocket quiet(nullptr, 9, 1); // the null-host line is written with the switch off
        quiet.SetTrace(true);
        quiet.SetLastError(0, "ignored"); // a zero code writes nothing
        quiet.SetLastError(10061, "Connect()");
        HexDump("AB", 2);
    }
    // The log is read before Reset releases the file.
    const std::string log = testsupport::ReadFile(path);
    nexlog::Reset();
    EXPECT_EQ(out.Text(), "");
    // Lines written before tracing is switched on show Mode 0.
    EXPECT_NE(log.find("[SOCKET] Mode 0 [tSocket] Error in srv setup: trying using lookup "
                       "127.0.0.1"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Mode 0 [SetLastError] Error 10061 (Connection refused.) Hnd "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" on Connect()"), std::string::npos);
    EXPECT_EQ(log.find("ignored"), std::string::npos);
    EXPECT_NE(log.find("41 42 "), std::string::npos);
    EXPECT_NE(log.find("[AB]"), std::string::npos);
}

} // namespace
