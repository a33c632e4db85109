// The process-wide TLS settings, their changes, the lock table, the digest numbering and the
// SSL connection list.
#include "lib_ssl/certificate_access.h"
#include "lib_ssl/pkcs11.h"
#include "lib_ssl/ssl.h"
#include "lib_ssl/ssl_connections.h"
#include "support/assert_failure.h"
#include "support/log_capture.h"
#include "support/pkcs11_lines.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/objects.h>

namespace {

// Each test starts and ends with CleanupSSL, so the process-wide record is rebuilt from defaults
// and no setting carries over from one test to the next.
class SslSettings : public ::testing::Test {
protected:
    // The three variables are removed before CleanupSSL because a fresh record takes its defaults
    // from them, as the environment test shows; a value left in the environment would change the
    // defaults checked below.
    void SetUp() override {
        unsetenv(kEnvTlsVerify);
        unsetenv(kEnvTlsCaFile);
        unsetenv(kEnvTlsPassPhrase);
        CleanupSSL();
    }
    void TearDown() override { CleanupSSL(); }
};

TEST_F(SslSettings, FreshDefaults) {
    // Two calls return the same pointer: there is one process-wide record, not a copy per call.
    const SSLConfiguration* c = GetSSLConfiguration();
    EXPECT_EQ(c, GetSSLConfiguration());
    EXPECT_EQ(c->protocols, 0x1E);
    EXPECT_EQ(c->options, 0);
    EXPECT_FALSE(c->Hsm());
    EXPECT_FALSE(c->Verbose());
    EXPECT_EQ(c->cipherList, "ALL");
    EXPECT_EQ(c->passPhrase, "lobu");
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(c->certificateFiles[i].empty());
        EXPECT_TRUE(c->keyFiles[i].empty());
    }
    EXPECT_TRUE(c->dhParametersFile.empty());
    EXPECT_TRUE(c->modulePath.empty());
    EXPECT_EQ(c->certificates, nullptr);
    EXPECT_EQ(c->closeDelay, 0);
    // The server's certificate is checked unless a setting says otherwise.
    EXPECT_TRUE(c->verifyPeer);
    EXPECT_TRUE(c->caFile.empty());
}

TEST_F(SslSettings, EnvironmentSetsTheDefaultsOfAFreshRecord) {
    setenv(kEnvTlsVerify, "off", 1);
    setenv(kEnvTlsCaFile, "/tmp/ca.pem", 1);
    setenv(kEnvTlsPassPhrase, "other", 1);
    // The environment is read when a fresh record is built, so each setenv below is followed by
    // CleanupSSL before the value is checked.
    CleanupSSL();
    EXPECT_FALSE(GetSSLConfiguration()->verifyPeer);
    EXPECT_EQ(GetSSLConfiguration()->caFile, "/tmp/ca.pem");
    EXPECT_EQ(GetSSLConfiguration()->passPhrase, "other");
    // An empty setting counts as unset, as for every other setting.
    setenv(kEnvTlsPassPhrase, "", 1);
    CleanupSSL();
    EXPECT_EQ(GetSSLConfiguration()->passPhrase, "lobu");
    // These words are matched without regard to case: "No" and "FALSE" turn checking off, just as
    // "off" and "0" do.
    for (const char* value : {"0", "No", "FALSE"}) {
        setenv(kEnvTlsVerify, value, 1);
        CleanupSSL();
        EXPECT_FALSE(GetSSLConfiguration()->verifyPeer) << value;
    }
    // Any other value leaves checking on, the empty one included, since an empty setting counts as
    // unset.
    for (const char* value : {"1", "on", "yes", ""}) {
        setenv(kEnvTlsVerify, value, 1);
        CleanupSSL();
        EXPECT_TRUE(GetSSLConfiguration()->verifyPeer) << value;
    }
    // Removed here so that tests without this fixture, which never unset them, do not inherit
    // these values.
    unsetenv(kEnvTlsVerify);
    unsetenv(kEnvTlsCaFile);
    unsetenv(kEnvTlsPassPhrase);
}

TEST_F(SslSettings, ConfigureKeepsOrSwitchesProtocolsByTheLowestBit) {
    // The first five arguments stand for SSL2, SSL3, TLS1.0, TLS1.1 and TLS1.2, in the order of
    // the verbose lines below; -1 keeps a protocol as it is, so five -1 values leave the defaults.
    SSLConfiguration* c = ConfigureSSL(-1, -1, -1, -1, -1, "", "", "", 0, 0, 0, 0, 0, "", 0);
    EXPECT_EQ(c->protocols, 0x1E);
    // Other values switch a protocol by their lowest bit: 3 is odd, so SSL2 goes on; 2 and 0 are
    // even, so SSL3 and TLS1.0 go off; 1 turns TLS1.1 on; and -1 keeps TLS1.2 from the defaults.
    c = ConfigureSSL(3, 2, 0, 1, -1, "", "", "", 0, 0, 0, 0, 0, "", 0);
    EXPECT_EQ(c->protocols, SSL_PROTOCOL_SSL2 | SSL_PROTOCOL_TLS11 | SSL_PROTOCOL_TLS12);
    // The flags follow the same rule. The 1 in ninth place turns the HSM on. Bugs 3 and State 1
    // are odd and set their options, while Debug 2 is even and stays off. The last argument, 0x21
    // (33), is odd, so Try Protocols is set.
    c = ConfigureSSL(-1, -1, -1, -1, -1, "", "", "", 1, 0, 3, 2, 1, "", 0x21);
    EXPECT_TRUE(c->Hsm());
    EXPECT_EQ(c->options, SSL_OPTION_BUGS | SSL_OPTION_STATE | SSL_OPTION_TRY_PROTOCOLS);
}

TEST_F(SslSettings, ConfigureTextsAndVerboseLines) {
    // Arguments six to eight are the pass phrase, the certificate of slot 2 and the key of slot 2;
    // the fourteenth is the certificate of slot 3.
    SSLConfiguration* c =
        ConfigureSSL(-1, -1, -1, -1, -1, "secret", "c.pem", "k.pem", 0, 0, 0, 0, 0, "c2.pem", 0);
    EXPECT_EQ(c->passPhrase, "secret");
    EXPECT_EQ(c->certificateFiles[2], "c.pem");
    EXPECT_EQ(c->keyFiles[2], "k.pem");
    EXPECT_EQ(c->certificateFiles[3], "c2.pem");

    testsupport::LogCapture log;
    // This call passes verbose 1 in tenth place and 300 as Try Protocols; the lines list each
    // argument as given, and 300 shows as 44, which is 300 minus 256.
    c = ConfigureSSL(-1, 1, -1, 0, -1, "", "", "", 0, 1, 0, 0, 0, "", 300);
    EXPECT_EQ(c->passPhrase, "secret"); // an empty pass phrase keeps the stored one
    // Unlike the pass phrase, empty file names are stored, so the slots set by the first call are
    // cleared.
    EXPECT_TRUE(c->certificateFiles[2].empty());
    EXPECT_TRUE(c->keyFiles[2].empty());
    EXPECT_TRUE(c->certificateFiles[3].empty());
    const std::vector<std::string> expected = {
        "\n[INFO ][SSL] SSL2:    -1",         "\n[INFO ][SSL] SSL3:    1",
        "\n[INFO ][SSL] TLS1.0:    -1",       "\n[INFO ][SSL] TLS1.1:    0",
        "\n[INFO ][SSL] TLS1.2:    -1",       "\n[INFO ][SSL] HSM:     0",
        "\n[INFO ][SSL] Verbose: 1",          "\n[INFO ][SSL] Bugs:    0",
        "\n[INFO ][SSL] Debug:   0",          "\n[INFO ][SSL] State:   0",
        "\n[INFO ][SSL] Try Protocols:   44", "\n[INFO ][SSL] Cert client:  ",
        "\n[INFO ][SSL] Key client:  ",
    };
    EXPECT_EQ(log.Texts(), expected);
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.level, 6);
}

// Switching the settings to a token: what the front gets, and the lines on the way. The module
// here does not exist, so the front never starts (the token tests start a real one).
TEST_F(SslSettings, ConfigureHsmHandsTheSettingsToTheTokenFront) {
    // One row per start, giving the log lines ConfigureSSLHsm must write, in order, and the PIN
    // the token front ends up with.
    struct Case {
        const char* what;
        bool hsm;
        const char* modulePath;
        const char* passPhrase; // given to ConfigureSSL; "" keeps the default
        bool verbose;
        std::vector<std::string> lines;
        const char* frontPin; // null: none handed over
    };
    const std::string noModule = "/nonexistent/pkcs11-module.so";
    const Case cases[] = {
        {"HSM off", false, noModule.c_str(), "1234", false, {}, nullptr},
        {"no module path",
         true,
         "",
         "1234",
         false,
         {"\n[INFO ][SSL] Configuring to use HSM\n",
          "\n[ERROR][SSL] Criptoki Module Path not supplied\n"},
         nullptr},
        // The built-in pass phrase is never tried as a PIN.
        {"default pass phrase",
         true,
         noModule.c_str(),
         "",
         false,
         {"\n[INFO ][SSL] Configuring to use HSM\n",
          "\n[INFO ][SSL] \tCriptoki Path : supplied (" + noModule + ")\n",
          "\n[WARN ][SSL] PIN not supplied\n", "\n[INFO ][SSL] \tPIN : supplied\n",
          "\n[INFO ][SSL] \tVERBOSE : DISABLE\n",
          "\n[WARN ][SSL] Private Key Client not supplied\n",
          "\n[INFO ][SSL] \tPrivate Key Client: ENABLE ()\n",
          "\n[WARN ][SSL] Certificate Client not supplied\n",
          "\n[INFO ][SSL] \tCertificate Client : ENABLE ()\n",
          "\n[WARN ][SSL] Status HSM : DISABLE\n"},
         nullptr},
        {"configured pass phrase, verbose",
         true,
         noModule.c_str(),
         "4321",
         true,
         {"\n[INFO ][SSL] Configuring to use HSM\n",
          "\n[INFO ][SSL] \tCriptoki Path : supplied (" + noModule + ")\n",
          "\n[INFO ][SSL] \tPIN : supplied\n", "\n[INFO ][SSL] \tVERBOSE : ENABLE\n",
          "\n[INFO ][SSL] \tPrivate Key Client: ENABLE (slot_0-id_01)\n",
          "\n[INFO ][SSL] \tCertificate Client : ENABLE (slot_0-label_c)\n",
          "\n[WARN ][SSL] Status HSM : DISABLE\n"},
         "4321"},
    };
    for (const Case& c : cases) {
        CleanupSSL();
        testsupport::Pkcs11Lines front;
        // Slot names are passed only together with a given pass phrase, so the default-pass-phrase
        // row shows empty parentheses after each ENABLE.
        const bool named = c.passPhrase[0] != '\0';
        ConfigureSSL(-1, -1, -1, -1, -1, c.passPhrase, named ? "slot_0-label_c" : "",
                     named ? "slot_0-id_01" : "", c.hsm ? 1 : 0, 0, 0, 0, 0, "", 0);
        // Verbose is set on the record directly because ConfigureSSL gets 0 for it here; the row
        // then checks that it reaches the front's flags.
        if (c.verbose) GetSSLConfiguration()->modules |= SSL_MODULE_VERBOSE;
        // The module path has no ConfigureSSL argument, so it is written into the record.
        GetSSLConfiguration()->modulePath = c.modulePath;
        testsupport::LogCapture log;
        // The start returns 0 in every row, even when the module cannot load; that failure shows
        // only as the Status HSM warning.
        EXPECT_EQ(ConfigureSSLHsm(), 0) << c.what;
        std::vector<std::string> lines = log.Texts();
        EXPECT_EQ(lines, c.lines) << c.what;
        // A failed start does not clear the HSM setting: Hsm() still matches what ConfigureSSL was
        // given.
        EXPECT_EQ(GetSSLConfiguration()->Hsm(), c.hsm) << c.what;
        const Pkcs11Context* context = GetPkcs11Context();
        if (c.frontPin == nullptr) {
            EXPECT_EQ(context->pin, nullptr) << c.what;
        } else {
            EXPECT_STREQ(context->pin, c.frontPin) << c.what;
        }
        EXPECT_EQ((context->flags & PKCS11_FLAG_VERBOSE) != 0, c.verbose) << c.what;
        // FinishSSLHsm returns 1 where the HSM was on and 0 where it was off, and either way
        // leaves no module path in the context.
        EXPECT_EQ(FinishSSLHsm(), c.hsm ? 1 : 0) << c.what;
        EXPECT_EQ(GetPkcs11Context()->modulePath, nullptr) << c.what;
        // With the HSM off, FinishSSLHsm reports 0, and the engine is finished here so it does not
        // carry over into the next row.
        if (!c.hsm) Pkcs11EngineFinish();
    }
    // The setting counts as given: it is the PIN.
    setenv(kEnvTlsPassPhrase, "5678", 1);
    CleanupSSL();
    // The pass phrase argument is empty, so the record keeps the one taken from the environment,
    // and that value reaches the front as its PIN.
    ConfigureSSL(-1, -1, -1, -1, -1, "", "", "", 1, 0, 0, 0, 0, "", 0);
    GetSSLConfiguration()->modulePath = noModule;
    testsupport::Pkcs11Lines front;
    testsupport::LogCapture log;
    EXPECT_EQ(ConfigureSSLHsm(), 0);
    EXPECT_STREQ(GetPkcs11Context()->pin, "5678");
    // Releases the token context before the variable is removed.
    FinishSSLHsm();
    unsetenv(kEnvTlsPassPhrase);
}

TEST_F(SslSettings, CopiesAreDeep) {
    SSLConfiguration* c = GetSSLConfiguration();
    CertificateAccessConfiguration record;
    record.accessType = "DEFAULT";
    record.client["cert.filename"] = "client.pem";
    c->SetCertificates(&record);
    c->keyFiles[1] = "k1";
    // The copy constructor duplicates the certificate record instead of sharing it, so the edits
    // below reach only the original.
    SSLConfiguration copy(*c);
    c->keyFiles[1] = "changed";
    c->certificates->client["cert.filename"] = "changed";
    EXPECT_EQ(copy.keyFiles[1], "k1");
    ASSERT_NE(copy.certificates, nullptr);
    // Distinct addresses show that the record was duplicated, not shared.
    EXPECT_NE(copy.certificates.get(), c->certificates.get());
    EXPECT_EQ(copy.certificates->client.at("cert.filename"), "client.pem");
    FreeSSLConfiguration(nullptr);
}

TEST_F(SslSettings, CleanupGivesFreshDefaultsAndEmptiesTheList) {
    GetSSLConfiguration()->cipherList = "HIGH";
    // A connection is added so the test can see that CleanupSSL empties the list as well as
    // resetting the settings.
    AddSSLConnection("https://a", 1);
    CleanupSSL();
    EXPECT_EQ(GetSSLConfiguration()->cipherList, "ALL");
    EXPECT_EQ(SSLConnectionCount(), 0);
}

TEST_F(SslSettings, LockTable) {
    CleanupSSLLocks(); // without a table: only the callback goes
    EXPECT_EQ(SSLLockCount(), 0);
    InitSSLLocks();
    // OpenSSL 3 has one static lock left (1.0.2 had 41).
    EXPECT_EQ(SSLLockCount(), 1);
    SSLLockingCallback(1, 0, __FILE__, __LINE__);
    SSLLockingCallback(1, 0, __FILE__, __LINE__); // the holder may take it again
    SSLLockingCallback(0, 0, __FILE__, __LINE__);
    // The two releases balance the two takes above.
    SSLLockingCallback(0, 0, __FILE__, __LINE__);
    SSLLockingCallback(1, 7, __FILE__, __LINE__); // out of the table: ignored
    CleanupSSLLocks();
    EXPECT_EQ(SSLLockCount(), 0);
}

TEST(SslDigestNumbers, EvpMdAndHashNid) {
    // Types outside 1 to 7 give no digest, and both ends of the range are checked.
    EXPECT_EQ(GetEvpMd(0), nullptr);
    EXPECT_EQ(GetEvpMd(8), nullptr);
    // The expected digest for each type, indexed by type minus 1.
    const int nids[] = {NID_md5,    NID_ripemd160, NID_sha1,  NID_sha224,
                        NID_sha256, NID_sha384,    NID_sha512};
    for (unsigned type = 1; type <= 7; ++type) {
        ASSERT_NE(GetEvpMd(type), nullptr);
        EXPECT_EQ(EVP_MD_type(GetEvpMd(type)), nids[type - 1]) << type;
    }
    // GetHashNid numbers its types apart from GetEvpMd: it covers only 1 to 6, and types 2 and 4
    // give the same value.
    const int expected[] = {4, 64, 117, 64, 668, 672};
    for (int type = 1; type <= 6; ++type)
        EXPECT_EQ(GetHashNid(type), expected[type - 1]) << type;
    // Out-of-range types raise a failure instead of returning; the test catches it and checks the
    // message and the source file and line that the failure names.
    for (int type : {0, 7}) {
        const testsupport::Failure f = testsupport::CatchFailure([type] { GetHashNid(type); });
        EXPECT_TRUE(f.thrown);
        EXPECT_EQ(f.message, "Invalid hash algorithm");
        EXPECT_EQ(f.file, "lib_ssl/ssl");
        EXPECT_EQ(f.line, 192);
    }
}

TEST(SslConnectionList, CaseInsensitiveUrlsWithTheirProtocol) {
    ReleaseSSLConnections();
    unsigned char protocol = 99;
    // A miss returns false and still writes 0 into the out parameter, which was primed with 99 to
    // show that.
    EXPECT_FALSE(FindSSLConnection("server.example:443", protocol));
    EXPECT_EQ(protocol, 0);
    EXPECT_TRUE(AddSSLConnection("Server.Example:443", 4));
    EXPECT_TRUE(FindSSLConnection("server.example:443", protocol));
    EXPECT_EQ(protocol, 4);
    // Keys compare without regard to case, so this replaces the entry instead of adding one, and
    // its protocol becomes 6.
    EXPECT_TRUE(AddSSLConnection("SERVER.example:443", 6)); // replaces
    EXPECT_TRUE(FindSSLConnection("server.EXAMPLE:443", protocol));
    EXPECT_EQ(protocol, 6);
    // Adding an identical entry still reports success and leaves a single entry.
    EXPECT_TRUE(AddSSLConnection("server.example:443", 6)); // same: no change
    EXPECT_EQ(SSLConnectionCount(), 1);
    // Protocol 0 is stored like any other value, so a found entry can report 0; only the return
    // value tells a hit from a miss.
    EXPECT_TRUE(AddSSLConnection("zero", 0));
    EXPECT_TRUE(FindSSLConnection("ZERO", protocol));
    EXPECT_EQ(protocol, 0);
    EXPECT_TRUE(RemoveSSLConnection("Zero"));
    // The second removal finds nothing and returns false.
    EXPECT_FALSE(RemoveSSLConnection("zero"));
    ReleaseSSLConnections();
    EXPECT_EQ(SSLConnectionCount(), 0);
    EXPECT_FALSE(FindSSLConnection("server.example:443", protocol));
}

// The list owns its key copies: entries left at exit are freed with it, so the leak check that
// ends a sanitised process finds nothing.
TEST(SslConnectionList, EntriesLeftAtExitAreFreed) {
    // The threadsafe style runs the block in a freshly started copy of the test binary instead of
    // a plain fork of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern accepts any output, so only exit code 0 decides; one entry is still in the
    // list at exit, and another was removed before it.
    EXPECT_EXIT(
        {
            AddSSLConnection("https://left.example", 2);
            AddSSLConnection("https://removed.example", 3);
            RemoveSSLConnection("https://removed.example");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
