// Uploads against the scripted server: a file posted as the body, byte for byte, and multipart
// bodies whose files come through the disk manager.
#include "lib_base/diskman_local.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "web/http_peer.h"
#include "web/http_test_util.h"
#include "web/httpclient.h"
#include "web/multipart.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace webtest;
using After = Step::After;

// A disk manager whose files claim five bytes more than they hold.
class LongerFiles : public tDiskManLocalAbs {
public:
    // The two empty strings are passed to the base constructor unchanged, so this disk manager
    // behaves like the default local one except for the reported length.
    LongerFiles() : tDiskManLocalAbs("", "") {}
    // For the ten-byte test file this reports 15, so a sender that trusts the length expects five
    // bytes it can never read.
    int FileLength(int handle) override { return tDiskManLocalAbs::FileLength(handle) + 5; }
};

// Matches by substring anywhere in any captured line, so a message embedded in a longer log line
// still counts; with nothing captured it returns false.
bool Logged(const testsupport::LogCapture& log, const std::string& text) {
    for (const std::string& line : log.Texts())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

class Upload : public ::testing::Test {
protected:
    // Each test gets a fresh temporary directory holding ten.bin with the kTen bytes, which every
    // expected Content-Length of 10 relies on.
    void SetUp() override { testsupport::WriteFile(file, kTen); }

    testsupport::TempDir dir;
    // Initialised from dir, so dir must stay declared above it for members to be constructed in
    // the right order.
    const std::string file = dir.File("ten.bin");
};

// The query is appended after '?', and Content-Length counts only the ten file bytes even though
// an extra CRLF CRLF follows them on the wire.
TEST_F(Upload, PostXmlFileSendsTheFileAndFourBytesMore) {
    HttpPeer peer;
    peer.Serve({Answer(Response("200 OK", {}, "stored"))});
    {
        // The client lives in an inner scope so it is destroyed, and its connection closed, before
        // the peer is joined and its streams are read.
        tHttpClient client(5);
        tString response;
        ASSERT_TRUE(client.PostXmlFile(At(peer, "/up"), "x=1", file.c_str(), response));
        EXPECT_STREQ(response.c_str(), "stored");
    }
    peer.Join();
    ASSERT_EQ(peer.Streams().size(), 1u);
    EXPECT_EQ(peer.Streams()[0], "POST /up?x=1 HTTP/1.1\r\nHost: " + HostPort(peer) +
                                     "\r\nContent-Type: text/xml\r\nContent-Length: 10\r\n\r\n" +
                                     kTen + "\r\n\r\n");
}

// Each 401 is answered by sending the whole request again, body included; after five, the call
// still returns true with the last status and body.
TEST_F(Upload, AFileUploadAnsweredUnauthorizedFiveTimesSendsFiveRequests) {
    HttpPeer peer;
    peer.Serve(std::vector<Step>(
        5, Answer(Response("401 Unauthorized", {"WWW-Authenticate: Basic"}, "no"))));
    {
        tHttpClient client(5);
        client.SetCredentials("u", "p");
        tString response;
        EXPECT_TRUE(
            client.PostFile(At(peer, "/up"), "", file.c_str(), "application/x-data", response));
        EXPECT_EQ(client.GetStatus(), 401);
        EXPECT_STREQ(response.c_str(), "no");
    }
    peer.Join();
    // All five requests must be byte-identical, so no retry differs from the first.
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 5u);
    for (const std::string& request : requests)
        EXPECT_EQ(request,
                  "POST /up HTTP/1.1\r\nHost: " + HostPort(peer) +
                      "\r\nContent-Type: application/x-data\r\nContent-Length: 10\r\n\r\n" + kTen);
}

TEST_F(Upload, AFileThatCannotBeSentWholeSendsNothingMoreThanItsHeader) {
    HttpPeer missing;
    missing.Serve({Answer(Response("200 OK", {}, ""))});
    {
        tHttpClient client(5);
        tString response;
        EXPECT_FALSE(
            client.PostFile(At(missing, "/"), "", dir.File("none").c_str(), "a/b", response));
    }
    // Stop rather than Join, because the scripted answer is never consumed when the file fails to
    // open.
    missing.Stop();
    EXPECT_TRUE(missing.Requests().empty());

    // A file shorter than its length: the request ends, the connection with it.
    const tDiskManFactory previous = g_diskManFactory;
    g_diskManFactory = [](const char*, const char*) -> tDiskManLocalAbs* {
        return new LongerFiles();
    };
    HttpPeer shorter;
    shorter.Serve({Answer(Response("200 OK", {}, ""))});
    {
        tHttpClient client(5);
        tString response;
        EXPECT_FALSE(client.PostFile(At(shorter, "/"), "", file.c_str(), "a/b", response));
        // After a short read the client drops the connection instead of leaving a partial request
        // open.
        EXPECT_FALSE(client.IsSocketOpen());
    }
    g_diskManFactory = previous;
    shorter.Stop();
    ASSERT_EQ(shorter.Streams().size(), 1u);
    // The header announces 15 bytes but only the ten real ones follow.
    EXPECT_EQ(shorter.Streams()[0], "POST / HTTP/1.1\r\nHost: " + HostPort(shorter) +
                                        "\r\nContent-Type: a/b\r\nContent-Length: 15\r\n\r\n" +
                                        kTen);
}

TEST_F(Upload, AMultipartRequestCarriesTheFilesBytes) {
    HttpPeer peer;
    peer.Serve({Answer(Response("200 OK", {}, "parts"))});
    tArray<tString> headers;
    // The array does not free this string; the test deletes it at the end.
    headers.Add(new tString("Content-Type: multipart/form-data; boundary=XyZ"));
    const std::string text = "Content-Disposition: form-data; name=\"t\"\r\n\r\nhi\r\n";
    // No trailing CRLF here: the client inserts the file's Content-Length line, a blank line and
    // the file bytes after this part header.
    const std::string filePart =
        "Content-Disposition: form-data; name=\"f\"; filename=\"" + file + "\"";
    tDiskManLocal disk("", "");
    {
        tHttpClient client(5);
        client.SetHeaders(&headers);
        client.SetDiskManager(&disk);
        tString response;
        ASSERT_TRUE(client.Post(At(peer, "/form"), "", (text + filePart).c_str(), response));
        EXPECT_STREQ(response.c_str(), "parts");
    }
    peer.Join();
    // Each part is preceded by the boundary line, the file part gains Content-Length: 10, and the
    // body ends with the closing boundary.
    const std::string body = "--XyZ\r\n" + text + "--XyZ\r\n" + filePart +
                             "\r\nContent-Length: 10\r\n\r\n" + kTen + "\r\n--XyZ--\r\n";
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0], "POST /form HTTP/1.1\r\nHost: " + HostPort(peer) +
                                      "\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
                                      "Content-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body);
    delete headers.Get(0);
}

// Unlike the plain file post above, a failing multipart file stops the request before any header
// is sent, and the reason is logged.
TEST_F(Upload, AMultipartFileThatFailsSendsNoRequest) {
    LongerFiles longer;
    tDiskManLocal disk("", "");
    const struct {
        const char* what;
        tDiskManAbs* disk;
        std::string name;
        const char* logged;
    } cases[] = {
        {"a file that does not open", &disk, dir.File("none"), "Fail to Open File"},
        {"a file shorter than its length", &longer, file,
         "Invalid File Size. Expected 15 Readed 10"},
    };
    for (const auto& c : cases) {
        HttpPeer peer;
        peer.Serve({Answer(Response("200 OK", {}, ""))});
        tArray<tString> headers;
        headers.Add(new tString("Content-Type: multipart/form-data; boundary=b"));
        testsupport::LogCapture log;
        {
            tHttpClient client(5);
            client.SetHeaders(&headers);
            client.SetDiskManager(c.disk);
            tString response;
            const std::string description =
                "Content-Disposition: form-data; name=\"f\"; filename=\"" + c.name + "\"\r\n";
            EXPECT_FALSE(client.Post(At(peer, "/"), "", description.c_str(), response)) << c.what;
        }
        peer.Stop();
        // Nothing reached the server, not even the request line.
        EXPECT_TRUE(peer.Requests().empty()) << c.what;
        EXPECT_TRUE(Logged(log, c.logged)) << c.what;
        delete headers.Get(0);
    }
}

} // namespace
