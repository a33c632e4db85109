// Authentication against the scripted server: what a 401 offers, the Authorization lines of
// Basic, Digest (checked with OpenSSL's MD5) and NTLM (checked with libntlm's own functions),
// the repetitions, and credentials that never follow a request to another host.
#include "web/base64.h"
#include "web/http_peer.h"
#include "web/http_test_util.h"
#include "web/httpclient.h"
#include "web/ntlm_messages.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <ntlm.h>
#include <openssl/evp.h>

namespace {

using namespace webtest;
using After = Step::After;

// The value of a request's header line, or "" without one.
std::string HeaderValue(const std::string& request, const std::string& name) {
    // Matching after CR LF keeps the request line from matching, and the name is case-sensitive.
    // start skips the CR LF, the name and ": ". For example, "\r\nHost: x\r\n" with name "Host"
    // gives "x". Without a following CR LF the value runs to the end of the request.
    const std::size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    const std::size_t start = at + name.size() + 4;
    return request.substr(start, request.find("\r\n", start) - start);
}

// Lowercase hex of the MD5 digest, 32 characters, the form Digest authentication hashes with.
std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string Unbase64(const std::string& text) {
    unsigned char out[4096];
    // The decode fits at most 4096 bytes, and a negative result from Decode yields an empty
    // string.
    const int n = tBase64().Decode(text.c_str(), out, sizeof out);
    return n < 0 ? std::string() : std::string(reinterpret_cast<char*>(out), n);
}

std::string Base64(const std::string& bytes) {
    const tString text = tBase64().Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                                          static_cast<int>(bytes.size()));
    return text.c_str();
}

// One WWW-Authenticate line per offer, in the given order. The step keeps the connection open
// after its "denied" body.
Step Unauthorized(const std::vector<std::string>& offers) {
    std::vector<std::string> headers;
    for (const std::string& offer : offers)
        headers.push_back("WWW-Authenticate: " + offer);
    return Answer(Response("401 Unauthorized", headers, "denied"));
}

TEST(HttpAuth, TheOfferedSchemesDecideTheAuthorizationLine) {
    const struct {
        const char* what;
        std::vector<std::string> offers;
        std::string line; // how the second request's Authorization line begins
    } cases[] = {
        {"Basic", {"Basic realm=\"r\""}, "Basic dXNlcjpwYXNz"},
        {"Digest before Basic",
         {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\""},
         "Digest username=\"user\""},
        {"NTLM before Basic", {"Basic realm=\"r\"", "NTLM"}, "NTLM TlRMTVNTUAAB"},
        {"Negotiate and NTLM", {"Negotiate", "NTLM"}, "NTLM TlRMTVNTUAAB"},
    };
    for (const auto& c : cases) {
        HttpPeer peer;
        peer.Serve({Unauthorized(c.offers), Answer(Response("200 OK", {}, "in"))});
        {
            // The client's block ends before Join, which waits for the peer to finish reading the
            // connection.
            tHttpClient client(5);
            client.SetCredentials("user", "pass");
            tString body;
            ASSERT_TRUE(client.Get(At(peer, "/"), "", body)) << c.what;
            EXPECT_STREQ(body.c_str(), "in") << c.what;
        }
        peer.Join();
        const std::vector<std::string> requests = peer.Requests();
        ASSERT_EQ(requests.size(), 2u) << c.what;
        // Credentials alone do not make the first request carry them.
        EXPECT_EQ(HeaderValue(requests[0], "Authorization"), "") << c.what;
        // rfind with position 0 is a prefix test: it returns 0 only when the value begins with
        // c.line.
        EXPECT_EQ(HeaderValue(requests[1], "Authorization").rfind(c.line, 0), 0u)
            << c.what << ": " << HeaderValue(requests[1], "Authorization");
    }
}

// Five 401 answers: Get still returns true, with the fifth answer's status and body, and no sixth
// request is made.
TEST(HttpAuth, FiveUnauthorizedAnswersEndWithTheFifth) {
    HttpPeer peer;
    peer.Serve(std::vector<Step>(5, Unauthorized({"Basic realm=\"r\""})));
    {
        tHttpClient client(5);
        client.SetCredentials("user", "pass");
        tString body;
        EXPECT_TRUE(client.Get(At(peer, "/"), "", body));
        EXPECT_EQ(client.GetStatus(), 401);
        EXPECT_STREQ(body.c_str(), "denied");
    }
    peer.Join();
    const std::vector<std::string> requests = peer.Requests();
    ASSERT_EQ(requests.size(), 5u);
    // Only the first request goes out unauthenticated; each repetition carries Basic.
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(HeaderValue(requests[i], "Authorization"), "Basic " + Base64("user:pass"));
}

TEST(HttpAuth, DigestAnswersForTheWholeRequestTarget) {
    const std::string realm = "files@example", nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    HttpPeer peer;
    std::string expected;
    Step check;
    check.reply = [&](const std::string& request) {
        // The server's own reckoning, from what it knows: user, realm, password, nonce, method
        // and the request line's target.
        const std::string target = "/dir/index.html?view=full";
        // Without qop the Digest response is
        // MD5(MD5(user:realm:password):nonce:MD5(method:target)). The target includes the query,
        // because Post puts "view=full" after "?" in the request line.
        const std::string response = Md5Hex(Md5Hex("Mufasa:" + realm + ":Circle Of Life") + ":" +
                                            nonce + ":" + Md5Hex("POST:" + target));
        // The expected line is matched byte for byte, including the two spaces after some commas.
        // The offered opaque value is not echoed in it.
        expected = "Digest username=\"Mufasa\",  realm=\"" + realm + "\",  nonce=\"" + nonce +
                   "\", uri=\"" + target + "\", response=\"" + response + "\", algorithm=\"MD5\"";
        return HeaderValue(request, "Authorization") == expected
                   ? Response("200 OK", {}, "welcome")
                   : Response("403 Forbidden", {}, "");
    };
    peer.Serve({Unauthorized({"Digest realm=\"" + realm + "\", nonce=\"" + nonce +
                              "\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\""}),
                check});
    {
        tHttpClient client(5);
        client.SetCredentials("Mufasa", "Circle Of Life");
        tString response;
        ASSERT_TRUE(client.Post(At(peer, "/dir/index.html"), "view=full", "x", response));
        EXPECT_EQ(client.GetStatus(), 200);
        EXPECT_STREQ(response.c_str(), "welcome");
    }
    peer.Join();
    ASSERT_EQ(peer.Requests().size(), 2u);
    // expected is written by the reply on the peer's thread. Reading it after Join makes that
    // write visible here.
    EXPECT_EQ(HeaderValue(peer.Requests()[1], "Authorization"), expected);
}

TEST(HttpAuth, NtlmTakesTwoRoundsOnOneConnection) {
    HttpPeer peer;
    std::string negotiate, authenticate;
    Step challenge;
    challenge.reply = [&](const std::string& request) {
        // substr(5) drops "NTLM " before decoding the client's negotiate message.
        negotiate = Unbase64(HeaderValue(request, "Authorization").substr(5));
        return Response("401 Unauthorized",
                        {"WWW-Authenticate: NTLM " + Base64(ChallengeMessage())}, "");
    };
    Step verify;
    verify.reply = [&](const std::string& request) {
        authenticate = Unbase64(HeaderValue(request, "Authorization").substr(5));
        return Response("200 OK", {}, "welcome");
    };
    // Three steps: the first 401 offers NTLM, challenge sends the server's challenge message, and
    // verify receives the client's authenticate message.
    peer.Serve({Unauthorized({"Negotiate", "NTLM"}), challenge, verify});
    {
        tHttpClient client(5);
        client.SetCredentials("CORP\\alice", "Secret1");
        tString body;
        ASSERT_TRUE(client.Get(At(peer, "/"), "", body));
        EXPECT_STREQ(body.c_str(), "welcome");
        EXPECT_EQ(client.NtlmState(), 2);
    }
    peer.Join();
    // The whole exchange stays on one connection.
    EXPECT_EQ(peer.Connections(), 1);

    tSmbNtlmAuthRequest expected{};
    // libntlm builds its own negotiate message for the same user and domain, and the client's must
    // match it byte for byte over SmbLength.
    buildSmbNtlmAuthRequest(&expected, "alice", "CORP");
    EXPECT_EQ(negotiate, std::string(reinterpret_cast<const char*>(&expected),
                                     static_cast<std::size_t>(SmbLength(&expected))));
    // After the 8-byte NTLM signature, the 32-bit little-endian message type follows: 1 for
    // negotiate, 3 for authenticate.
    EXPECT_EQ(Le32(negotiate, 8), 1u);

    // 64 bytes cover the fixed header whose field descriptors are read below. In NTLM's layout,
    // offsets 20, 28 and 36 describe the NT response, the domain and the user.
    ASSERT_GE(authenticate.size(), 64u);
    EXPECT_EQ(Le32(authenticate, 8), 3u);
    unsigned char answer[24];
    ntlm_smb_nt_encrypt("Secret1", kChallenge, answer);
    EXPECT_EQ(Field(authenticate, 20), std::string(reinterpret_cast<char*>(answer), 24));
    EXPECT_EQ(Narrow(Field(authenticate, 36)), "alice");
    EXPECT_EQ(Narrow(Field(authenticate, 28)), "CORP");
}

TEST(HttpAuth, AnNtlmChallengeTooLongForItsRecordIsRefused) {
    std::string tooLong = ChallengeMessage();
    tooLong.resize(1120, 'A');
    // The three challenges are a challenge message padded to 1120 bytes, 2400 base64 characters
    // that decode to 1800 bytes, and text with characters outside base64.
    const std::string cases[] = {Base64(tooLong), std::string(2400, 'Q'), "TlRM!!!!"};
    for (const std::string& challenge : cases) {
        HttpPeer peer;
        peer.Serve({Unauthorized({"NTLM"}), Unauthorized({"NTLM " + challenge})});
        {
            tHttpClient client(5);
            client.SetCredentials("alice", "pw");
            tString body;
            EXPECT_FALSE(client.Get(At(peer, "/"), "", body));
        }
        peer.Join();
        EXPECT_EQ(peer.Requests().size(), 2u) << "no third request answers a refused challenge";
    }
}

TEST(HttpAuth, WithoutAUsableSchemeGetFailsAndRequestEndsUnauthorized) {
    HttpPeer peer;
    // Bearer is not a scheme the client answers, and each client below consumes one of the two
    // steps.
    peer.Serve({Unauthorized({"Bearer realm=\"api\""}), Unauthorized({"Bearer realm=\"api\""})});
    {
        tHttpClient client(5);
        client.SetCredentials("user", "pass");
        tString body("untouched");
        EXPECT_FALSE(client.Get(At(peer, "/"), "", body));
        // A failed Get leaves the caller's body as it was.
        EXPECT_STREQ(body.c_str(), "untouched");
    }
    {
        tHttpClient client(5);
        client.SetCredentials("user", "pass");
        tString response;
        // Request, unlike Get, returns true and hands back the 401's status text and body.
        EXPECT_TRUE(client.Request(At(peer, "/"), "PUT", "", "data", response));
        tString text;
        EXPECT_EQ(client.GetStatusText(text), 401);
        EXPECT_STREQ(text.c_str(), "Unauthorized");
        EXPECT_STREQ(response.c_str(), "denied");
    }
    peer.Join();
    EXPECT_EQ(peer.Requests().size(), 2u);
}

TEST(HttpAuth, CredentialsNeverFollowARequestToAnotherHost) {
    HttpPeer first, second;
    // At needs only the second peer's port, which is fixed in its constructor, so the Location can
    // be built before second serves.
    first.Serve({Unauthorized({"Basic realm=\"r\""}),
                 Answer(Response("302 Found",
                                 {"Location: " + std::string(At(second, "/landing").c_str())}, "")),
                 Answer(Response("200 OK", {}, "back"))});
    second.Serve({Unauthorized({"Basic realm=\"r\""})});
    {
        tHttpClient client(5);
        client.SetCredentials("user", "pass");
        tString body;
        ASSERT_TRUE(client.Get(At(first, "/start"), "", body));
        EXPECT_EQ(client.GetStatus(), 302);
        tString location;
        ASSERT_TRUE(client.GetRedirectLocation(location));
        // The other server asks too, but the credentials stayed with the first.
        EXPECT_FALSE(client.Get(location, "", body));
        EXPECT_EQ(client.GetStatus(), 401);
        // Back at the first server nothing is sent unasked either.
        ASSERT_TRUE(client.Get(At(first, "/start"), "", body));
        EXPECT_STREQ(body.c_str(), "back");
    }
    first.Join();
    second.Join();
    ASSERT_EQ(second.Requests().size(), 1u);
    EXPECT_EQ(HeaderValue(second.Requests()[0], "Authorization"), "");
    ASSERT_EQ(first.Requests().size(), 3u);
    EXPECT_EQ(HeaderValue(first.Requests()[1], "Authorization"), "Basic " + Base64("user:pass"));
    EXPECT_EQ(HeaderValue(first.Requests()[2], "Authorization"), "");
    // Leaving for the other host replaced the client's first connection, so coming back opened a
    // second one.
    EXPECT_EQ(first.Connections(), 2) << "the first server's connection is not the second's";
    EXPECT_EQ(second.Connections(), 1);
}

} // namespace
