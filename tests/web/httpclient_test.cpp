// The HTTP client against a scripted server on 127.0.0.1: request texts, bodies, status
// failures, the size limit, the connection's reuse and the credentials' host.
#include "support/assert_failure.h"
#include "support/tcp_peer.h"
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

TEST(HttpClient, GetWritesTheRequestLineHostAndExtraHeaders) {
    HttpPeer peer;
    // Each client lives in its own block. The peer serves one connection at a time, so the second
    // client's connection is accepted only after the first client's ends.
    peer.Serve({Answer(Response("200 OK", {}, "one")), Answer(Response("200 OK", {}, "two"))});
    tArray<tString> headers;
    headers.Add(new tString("X-Trace: 7"));
    tString body;
    {
        tHttpClient client(5);
        client.SetHeaders(&headers);
        ASSERT_TRUE(client.Get(At(peer, "/a/b"), "q=1&r=2", body));
        EXPECT_STREQ(body.c_str(), "one");
        EXPECT_EQ(client.GetStatus(), 200);
    }
    {
        // The default port is left out of the Host line.
        OnPort<tHttpClient> client(5, peer.Port());
        ASSERT_TRUE(client.Get("http://127.0.0.1/c", "", body));
        EXPECT_STREQ(body.c_str(), "two");
    }
    peer.Join();
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The query follows "?" and the Host line keeps the explicit port. The caller's extra headers
    // come after Connection, and a GET carries no Content-Length.
    EXPECT_EQ(requests[0], "GET /a/b?q=1&r=2 HTTP/1.1\r\nHost: " + HostPort(peer) +
                               "\r\nConnection: Keep-Alive\r\nX-Trace: 7\r\n\r\n");
    EXPECT_EQ(requests[1], "GET /c HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n");
    // The header array holds raw pointers that the test deletes itself.
    delete headers.Get(0);
}

struct BodyCase {
    const char* what;
    std::string response;
    After after;
    // read false means Get must return false and leave the caller's body untouched.
    bool read;
    std::string body;
};

TEST(HttpClient, ReadsEveryKindOfBody) {
    const std::string text = "inflated text, inflated text, inflated text";
    const std::string gzip = Deflated(text, 31);
    const std::string deflate = "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\n";
    // The chunked case has a chunk extension and a stray empty line between chunks. Deflate is
    // inflated in both its zlib and raw forms, while a gzip body is passed through as received.
    const BodyCase cases[] = {
        {"known length", Response("200 OK", {"Content-Type: Text/HTML"}, "hello"), After::Keep,
         true, "hello"},
        {"chunked, with extensions and empty lines",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=v\r\nhello\r\n\r\n"
         "6\r\n world\r\n0\r\n\r\n",
         After::Keep, true, "hello world"},
        {"ended by the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end",
         After::Close, true, "to the end"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", After::Keep, true, ""},
        {"empty", Response("200 OK", {}, ""), After::Keep, true, ""},
        {"deflate, zlib form",
         Response("200 OK", {"Content-Encoding: deflate"}, Deflated(text, 15)), After::Keep, true,
         text},
        {"deflate, raw form",
         Response("200 OK", {"Content-Encoding: deflate"}, Deflated(text, -15)), After::Keep, true,
         text},
        {"deflate that is not", Response("200 OK", {"Content-Encoding: deflate"}, "plain bytes"),
         After::Keep, false, ""},
        {"gzip, as received", Response("200 OK", {"Content-Encoding: gzip"}, gzip), After::Keep,
         true, gzip},
    };
    for (const BodyCase& c : cases) {
        HttpPeer peer;
        peer.Serve({Answer(c.response, c.after)});
        // The client is declared after the peer, so it is destroyed first, and the peer's
        // destructor then stops and joins its thread.
        tHttpClient client(5);
        tString body("untouched");
        EXPECT_EQ(client.Get(At(peer, "/"), "", body), c.read) << c.what;
        if (c.read) {
            EXPECT_EQ(Str(body), c.body) << c.what;
        }
        if (!c.read) {
            EXPECT_STREQ(body.c_str(), "untouched") << c.what;
        }
    }
}

// With neither a length nor a close, the kept connection stays open. The client reads until its
// 1-second timeout and keeps both lines.
TEST(HttpClient, ABodyWithoutLengthIsReadLineByLineUntilTheTimeOut) {
    HttpPeer peer;
    peer.Serve({Answer("HTTP/1.1 200 OK\r\n\r\nline one\r\nline two\r\n")});
    {
        tHttpClient client(1);
        tString body;
        ASSERT_TRUE(client.Get(At(peer, "/"), "", body));
        EXPECT_STREQ(body.c_str(), "line one\r\nline two\r\n");
    }
    peer.Join();
}

struct StatusCase {
    const char* what;
    std::string response;
    int status;
    const char* text;
};

TEST(HttpClient, AResponseThatIsNotHttpOneGivesItsStatus) {
    // Every answer closes after it is sent. A body or chunk cut short, or a header that never
    // ends, fails Get but keeps status 200. The status text is then the rest of the status line as
    // read, CR LF included. A status line of exactly 12 bytes gives 200 with empty text.
    const StatusCase cases[] = {
        {"a status line shorter than 12 bytes", "HTTP/1.1\r\n\r\n", 999, "Invalid HTTP Connection"},
        {"not HTTP", "HELLO/1.1 200 OK\r\n\r\n", 999, "Invalid HTTP Connection"},
        {"HTTP/2.0", "HTTP/2.0 200 OK\r\n\r\n", 998, "Invalid HTTP Version"},
        {"closed before the status line", "", 999, "Invalid HTTP Connection"},
        {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", 999,
         "Invalid Content-Length"},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\nabc", 999,
         "Invalid Content-Length"},
        {"a body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 200,
         "OK\r\n"},
        {"a chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", 200,
         "OK\r\n"},
        {"a header that never ends", "HTTP/1.1 200 OK\r\nServer: x\r\n", 200, "OK\r\n"},
        {"a status line of 12 bytes and no more", "HTTP/1.1 200", 200, ""},
    };
    for (const StatusCase& c : cases) {
        HttpPeer peer;
        peer.Serve({Answer(c.response, After::Close)});
        tHttpClient client(5);
        tString body;
        EXPECT_FALSE(client.Get(At(peer, "/"), "", body)) << c.what;
        tString text;
        EXPECT_EQ(client.GetStatusText(text), c.status) << c.what;
        EXPECT_STREQ(text.c_str(), c.text) << c.what;
    }
}

TEST(HttpClient, ARefusedConnectionGivesTheSocketError) {
    tHttpClient client(2);
    tString body;
    EXPECT_FALSE(
        client.Get(Url("http", "127.0.0.1", testsupport::ClosedLoopbackPort(), "/"), "", body));
    tString text;
    // The refused connect shows up as a socket error number in place of an HTTP status, with a
    // non-empty text, and the socket is left closed.
    EXPECT_EQ(client.GetStatusText(text), 10061);
    EXPECT_GT(text.Length(), 0);
    EXPECT_FALSE(client.IsSocketOpen());
}

// The limit is 50 MiB, 52428800 bytes, and a declared length equal to it is already refused. The
// chunk size 3200000 in hex is 52428800, and fffffffff is 36 bits.
TEST(HttpClient, TheSizeLimitHoldsForEveryBody) {
    const std::string message = "HttpGet (50.000000 Mb) exceeded the 50.000000 Mb limit of data "
                                "to receive\n";
    const struct {
        const char* what;
        std::string response;
    } refused[] = {
        {"a declared length of the limit", "HTTP/1.1 200 OK\r\nContent-Length: 52428800\r\n\r\n"},
        {"a declared length beyond 32 bits",
         "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"},
        {"a chunk of the limit",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3200000\r\n"},
        {"a chunk beyond 32 bits",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffff\r\n"},
    };
    for (const auto& c : refused) {
        HttpPeer peer;
        peer.Serve({Answer(c.response, After::Close)});
        tHttpClient client(5);
        tString body;
        bool read = true;
        const std::string printed =
            ConsoleText([&] { read = client.Get(At(peer, "/"), "", body); });
        EXPECT_FALSE(read) << c.what;
        EXPECT_NE(printed.find("exceeded the 50.000000 Mb limit"), std::string::npos) << c.what;
    }

    // One byte less is read whole, and the refusal's line is exactly the one above.
    HttpPeer peer;
    // One byte under the limit is read whole. The 10-second timeout leaves room for the large
    // transfer. The same kept connection then carries the refused second answer, whose printed
    // line must match message exactly.
    const std::string big(52428799, 'x');
    peer.Serve({Answer(Response("200 OK", {}, big)),
                Answer("HTTP/1.1 200 OK\r\nContent-Length: 52428800\r\n\r\n", After::Close)});
    tHttpClient client(10);
    tString body;
    ASSERT_TRUE(client.Get(At(peer, "/"), "", body));
    EXPECT_EQ(body.Length(), 52428799);
    EXPECT_EQ(ConsoleText([&] { client.Get(At(peer, "/"), "", body); }), message);
}

TEST(HttpClient, EachResponseSaysForItselfHowItIsEncodedAndWhetherItCloses) {
    HttpPeer peer;
    // The first answer is deflated and kept, the second closes the connection, and the third
    // arrives on a new one. Each response's own headers decide its decoding and the connection's
    // fate.
    peer.Serve({
        Answer(Response("200 OK", {"Content-Encoding: deflate", "Connection: Keep-Alive"},
                        Deflated("first", 15))),
        Answer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nsecond", After::Close),
        Answer(Response("200 OK", {}, "third")),
    });
    {
        tHttpClient client(5);
        tString body;
        ASSERT_TRUE(client.Get(At(peer, "/1"), "", body));
        EXPECT_STREQ(body.c_str(), "first");
        // Neither deflated nor kept: this response's own header decides.
        ASSERT_TRUE(client.Get(At(peer, "/2"), "", body));
        EXPECT_STREQ(body.c_str(), "second");
        EXPECT_FALSE(client.IsSocketOpen());
        ASSERT_TRUE(client.Get(At(peer, "/3"), "", body));
        EXPECT_STREQ(body.c_str(), "third");
        EXPECT_STREQ(client.ContentEncoding().c_str(), "");
    }
    peer.Join();
    EXPECT_EQ(peer.Connections(), 2);
}

TEST(HttpClient, AChunkedBodyEndsTheConnection) {
    HttpPeer peer;
    peer.Serve({Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"),
                Answer(Response("200 OK", {}, "next"))});
    {
        tHttpClient client(5);
        tString body;
        ASSERT_TRUE(client.Get(At(peer, "/"), "", body));
        EXPECT_STREQ(body.c_str(), "ab");
        // After a chunked body the client closes its socket, so the next Get opens the peer's
        // second connection.
        EXPECT_FALSE(client.IsSocketOpen());
        ASSERT_TRUE(client.Get(At(peer, "/"), "", body));
        EXPECT_STREQ(body.c_str(), "next");
    }
    peer.Join();
    EXPECT_EQ(peer.Connections(), 2);
}

TEST(HttpClient, PostSendsItsBodyAndReadsPastContinue) {
    HttpPeer peer;
    // The 100 Continue and the final 201 go out as one answer, so the client must read past the
    // interim response on its own.
    peer.Serve({Answer("HTTP/1.1 100 Continue\r\n\r\n" + Response("201 Created", {}, "made"))});
    {
        tHttpClient client(5);
        tString response;
        ASSERT_TRUE(client.Post(At(peer, "/items"), "x=1", "a=b&c=d", response));
        EXPECT_STREQ(response.c_str(), "made");
        EXPECT_EQ(client.GetStatus(), 201);
    }
    peer.Join();
    ASSERT_EQ(peer.Requests().size(), 1u);
    // The POST carries Content-Length 7 for "a=b&c=d" and, unlike the GET above, no Connection
    // line. The peer used that length to read the body.
    EXPECT_EQ(peer.Requests()[0], "POST /items?x=1 HTTP/1.1\r\nHost: " + HostPort(peer) +
                                      "\r\nContent-Length: 7\r\n\r\na=b&c=d");
}

TEST(HttpClient, ARequestNeedsAMethod) {
    HttpPeer peer;
    tHttpClient client(1);
    tString response;
    // An empty or blank method fails before any connection is made, so the unserved peer counts
    // none.
    EXPECT_FALSE(client.Request(At(peer, "/"), "  ", "", "body", response));
    EXPECT_FALSE(client.Request(At(peer, "/"), "", "", "body", response));
    EXPECT_EQ(peer.Connections(), 0);
}

TEST(HttpClient, RedirectLocationsAreReadNotFollowed) {
    const struct {
        const char* location;
        bool found;
        const char* url;
    } cases[] = {
        {"Location: http://example.test/next?a=1", true, "http://example.test/next?a=1"},
        {"Location: https://example.test/", true, "https://example.test/"},
        {"Location: /relative/path", false, ""},
    };
    // One step per case, all on the client's kept connection. A relative Location is not returned,
    // and the X-Next header is never taken for a location.
    HttpPeer peer;
    std::vector<Step> steps;
    for (const auto& c : cases)
        steps.push_back(
            Answer(Response("302 Found", {c.location, "X-Next: http://other.test/"}, "moved")));
    peer.Serve(steps);
    {
        tHttpClient client(5);
        for (const auto& c : cases) {
            tString body;
            ASSERT_TRUE(client.Get(At(peer, "/old"), "", body)) << c.location;
            EXPECT_EQ(client.GetStatus(), 302);
            tString url;
            EXPECT_EQ(client.GetRedirectLocation(url), c.found) << c.location;
            if (c.found) {
                EXPECT_STREQ(url.c_str(), c.url);
            }
        }
    }
    peer.Join();
    EXPECT_EQ(peer.Requests().size(), 3u) << "nothing follows a redirect by itself";
}

TEST(HttpClient, AMultipartContentTypeTurnsTheBodyIntoParts) {
    HttpPeer peer;
    // The 401 makes the client repeat the POST with Basic credentials, so the multipart body is
    // sent twice.
    peer.Serve({Answer(Response("401 Unauthorized", {"WWW-Authenticate: Basic"}, "")),
                Answer(Response("200 OK", {}, "got it"))});
    tArray<tString> headers;
    headers.Add(new tString("Content-Type: multipart/form-data"));
    headers.Add(new tString("content-type: text/plain"));
    const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n";
    {
        tHttpClient client(5);
        client.SetHeaders(&headers);
        client.SetCredentials("u", "p");
        tString response;
        ASSERT_TRUE(client.Post(At(peer, "/form"), "", ("intro " + part).c_str(), response));
        EXPECT_STREQ(response.c_str(), "got it");
    }
    peer.Join();
    // The caller's line got the boundary, once, and the repeated request built the body afresh.
    const std::string line =
        "Content-Type: multipart/form-data; boundary=" + std::string(kDefaultBoundary);
    EXPECT_EQ(Str(*headers.Get(0)), line);
    // Text before the first part's headers, "intro " here, is not in the sent body. The part is
    // framed by "--boundary" and closed with "--boundary--".
    const std::string body = "--" + std::string(kDefaultBoundary) + "\r\n" + part + "\r\n--" +
                             kDefaultBoundary + "--\r\n";
    ASSERT_EQ(peer.Requests().size(), 2u);
    for (const std::string& request : peer.Requests()) {
        EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4), body);
        // The lowercase content-type line is sent as given, right after the rewritten one.
        EXPECT_NE(request.find("\r\n" + line + "\r\ncontent-type: text/plain\r\n"),
                  std::string::npos);
    }
    for (int i = 0; i < headers.Count(); ++i)
        delete headers.Get(i);
}

TEST(HttpClient, AFilePartWithoutDiskManagerRaisesTheAssertion) {
    HttpPeer peer;
    tArray<tString> headers;
    headers.Add(new tString("Content-Type: multipart/form-data; boundary=b"));
    tHttpClient client(5);
    client.SetHeaders(&headers);
    tString response;
    // A part with a filename raises the assertion before any request is written.
    const testsupport::Failure failure = testsupport::CatchFailure([&] {
        client.Post(At(peer, "/"), "", "Content-Disposition: form-data; filename=\"f.txt\"\r\n",
                    response);
    });
    EXPECT_TRUE(failure.thrown);
    EXPECT_EQ(failure.message, "DiskManager not informed");
    EXPECT_EQ(failure.file, "web/httpclient");
    // No script was ever served, so Stop has no thread to join, and no request was recorded.
    peer.Stop();
    EXPECT_TRUE(peer.Requests().empty());
    delete headers.Get(0);
}

} // namespace
