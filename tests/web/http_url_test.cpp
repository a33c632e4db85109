// URL parsing: scheme, host, port and path, and the port a URL without one gets; the client's
// hexadecimal formatter.
#include "web/httpclient.h"
#include "web/httpsclient.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

// parsed tells whether ParseURL should accept the URL. host, port, path and address are compared
// only when it does.
struct UrlCase {
    const char* url;
    bool parsed;
    const char* host;
    unsigned short port;
    const char* path;
    const char* address;
};

TEST(HttpUrl, SplitsHostPortAndPath) {
    // The address is host, optional ":port" and path, without the scheme. A bracketed IPv6 host
    // loses its brackets only when a port follows. A URL without a scheme or port gets 80. Ports
    // from 65536 up are refused.
    const UrlCase cases[] = {
        {"http://host:8080/a/b", true, "host", 8080, "/a/b", "host:8080/a/b"},
        {"host", true, "host", 80, "/", "host"},
        {"HTTP://Host/x?y=1", true, "Host", 80, "/x?y=1", "Host/x?y=1"},
        {"https://[::1]:8443/x", true, "::1", 8443, "/x", "[::1]:8443/x"},
        {"https://[::1]/x", true, "[::1]", 80, "/x", "[::1]/x"},
        {"//h:1/", true, "h", 1, "/", "h:1/"},
        {"http://h:65535/", true, "h", 65535, "/", "h:65535/"},
        {"http://h:65536/", false, "", 0, "", ""},
        {"http://h:70000/", false, "", 0, "", ""},
        {"", false, "", 0, "", ""},
    };
    for (const UrlCase& c : cases) {
        // A fresh client per case, so no host or port is carried over from an earlier row.
        tHttpClient client(1);
        ASSERT_EQ(client.ParseURL(c.url), c.parsed) << c.url;
        if (!c.parsed) continue;
        EXPECT_STREQ(client.Host().c_str(), c.host) << c.url;
        EXPECT_EQ(client.Port(), c.port) << c.url;
        EXPECT_STREQ(client.Path().c_str(), c.path) << c.url;
        EXPECT_STREQ(client.Address().c_str(), c.address) << c.url;
    }
}

TEST(HttpUrl, AUrlWithoutPortGetsTheDefaultAgain) {
    tHttpClient plain(1);
    ASSERT_TRUE(plain.ParseURL("http://host:8080/a"));
    ASSERT_TRUE(plain.ParseURL("http://other/b"));
    EXPECT_EQ(plain.Port(), 80);
    EXPECT_STREQ(plain.Host().c_str(), "other");
    // The port text is the last one written in a URL.
    EXPECT_STREQ(plain.PortText().c_str(), "8080");

    // For the secure client, the default port a URL without one gets back is 443.
    tHttpsClient secure(1);
    ASSERT_TRUE(secure.ParseURL("https://host:8443/a"));
    ASSERT_TRUE(secure.ParseURL("https://host/a"));
    EXPECT_EQ(secure.Port(), 443);
}

TEST(HttpHelpers, FormatsA32BitValueAsEightLowerCaseHexDigits) {
    const struct {
        std::uint32_t value;
        const char* text;
    } cases[] = {
        {0, "00000000"}, {0xdeadbeef, "deadbeef"}, {0x1f, "0000001f"}, {0xFFFFFFFF, "ffffffff"}};
    // FormatHex32 pads to eight digits; 0x1f becomes "0000001f".
    for (const auto& c : cases)
        EXPECT_STREQ(FormatHex32(c.value).c_str(), c.text);
}

} // namespace
