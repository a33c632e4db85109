// The store certificate source over the file-backed stores: configuration, selection by simple
// name, issuer and validity, key export, chains, PEM text, and a TLS server fed from the store.
#include "lib_base/errors.h"
#include "lib_ssl/certificate_access_winstore.h"
#include "lib_ssl/ssl_client.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace {

namespace fs = std::filesystem;
using testsupport::CertificateSpec;
using testsupport::LogCapture;
using testsupport::TestCert;
using testsupport::TestKey;

// LocalMachine: Root holds "Store Root", CA the intermediate it issued, MY the certificates
// below. CurrentUser: My holds one self-issued one.
class StoreSource : public ::testing::Test {
protected:
    // Points the store root setting at the temporary folder before anything opens a store, then
    // makes the folders, a self-issued CA, an intermediate that CA issued, and the MY
    // certificates. Each issuer and its key must exist before anything it signs.
    void SetUp() override {
        ::setenv(platform::certstore::kRootSetting, root.c_str(), 1);
        for (const char* folder :
             {"LocalMachine/Root", "LocalMachine/CA", "LocalMachine/MY", "CurrentUser/My"})
            fs::create_directories(root + "/" + folder);
        CertificateSpec spec;
        // spec is reused, so ca stays true for the intermediate, which only adds an issuer and an
        // issuer key.
        spec.commonName = "Store Root";
        spec.ca = true;
        rootCert = testsupport::MakeTestCertificate(rootKey.get(), spec);
        Write("LocalMachine/Root/root", rootCert.get());
        spec.commonName = "Store Intermediate";
        spec.issuer = rootCert.get();
        spec.issuerKey = rootKey.get();
        intermediate = testsupport::MakeTestCertificate(intermediateKey.get(), spec);
        Write("LocalMachine/CA/intermediate", intermediate.get());

        // Only the server carries an organization, so its subject string is that organization, a
        // comma and a space, then "localhost".
        Issue("server", "localhost", "Nexal", intermediate.get(), intermediateKey.get(), true);
        // Two "twin" certificates, one from each issuer and neither with a key, make the common
        // name alone ambiguous.
        Issue("twin-a", "twin", "", intermediate.get(), intermediateKey.get(), false);
        Issue("twin-b", "twin", "", rootCert.get(), rootKey.get(), false);
        // Keyed certificates the root issued itself: their chains do not run through the
        // intermediate.
        Issue("old", "old", "", rootCert.get(), rootKey.get(), true, -7200, -3600);
        // "future" takes positive offsets at both ends, while "old" above takes negative ones; the
        // selection test finds neither of them.
        Issue("future", "future", "", rootCert.get(), rootKey.get(), true, 3600, 7200);
        // "nokey" gets no key file and "badkey" gets a key file of plain text, one for each export
        // failure.
        Issue("nokey", "nokey", "", intermediate.get(), intermediateKey.get(), false);
        Issue("badkey", "badkey", "", rootCert.get(), rootKey.get(), false);
        testsupport::WriteFile(root + "/LocalMachine/MY/badkey.key", "not a key at all");
        // The CurrentUser certificate is self-issued and has no key file; its key object is
        // dropped when SetUp ends.
        CertificateSpec user;
        user.commonName = "user";
        TestKey userKey = testsupport::NewTestKey();
        TestCert userCert = testsupport::MakeTestCertificate(userKey.get(), user);
        Write("CurrentUser/My/user", userCert.get());
    }
    // Unsets the root setting and clears SSL state, so neither the folder nor a configuration set
    // by one test reaches the next.
    void TearDown() override {
        ::unsetenv(platform::certstore::kRootSetting);
        CleanupSSL();
    }

    void Write(const std::string& stem, X509* certificate) {
        testsupport::WriteCertificates(root + "/" + stem + ".pem", {certificate});
    }
    // Signs a certificate for a fresh key with the given issuer and writes it to MY under file.
    // With withKey the key is written beside it under the same stem with ".key". Every certificate
    // issued here gets a DNS:localhost alternative name.
    void Issue(const std::string& file, const std::string& commonName,
               const std::string& organization, X509* issuer, EVP_PKEY* issuerKey, bool withKey,
               long notBefore = -3600, long notAfter = 86400) {
        TestKey key = testsupport::NewTestKey();
        CertificateSpec spec;
        spec.commonName = commonName;
        spec.organization = organization;
        spec.issuer = issuer;
        spec.issuerKey = issuerKey;
        spec.notBefore = notBefore;
        spec.notAfter = notAfter;
        spec.subjectAltName = "DNS:localhost";
        TestCert certificate = testsupport::MakeTestCertificate(key.get(), spec);
        Write("LocalMachine/MY/" + file, certificate.get());
        if (withKey)
            testsupport::WritePrivateKey(root + "/LocalMachine/MY/" + file + ".key", key.get());
    }
    // A source configured for LocalMachine\MY.
    std::unique_ptr<CertificateAccessWinStore> Source() {
        auto source = std::make_unique<CertificateAccessWinStore>();
        const CertificateParameters general{{"path", "MY"}, {"system", "LocalMachine"}};
        // A failing Configure is reported, but the source is still returned.
        EXPECT_TRUE(source->Configure(&general));
        return source;
    }

    // Members are built in declaration order, so dir exists before root is built from it. rootCert
    // and intermediate start empty, with X509_free as their deleter, and are filled in SetUp.
    testsupport::TempDir dir;
    std::string root = dir.File("stores");
    TestKey rootKey = testsupport::NewTestKey();
    TestKey intermediateKey = testsupport::NewTestKey();
    TestCert rootCert{nullptr, &X509_free};
    TestCert intermediate{nullptr, &X509_free};
};

// The system name is trimmed and matched without regard to case, and with no system Configure
// still succeeds. An empty or unknown system, or a missing path, makes it fail and leaves the path
// empty, with the same location as the no-system case.
TEST_F(StoreSource, ConfigureTheLocation) {
    struct Case {
        CertificateParameters general;
        bool result;
        std::uint32_t location;
        const char* path;
        const char* line;
    };
    const Case cases[] = {
        {{{"path", "MY"}, {"system", " currentuser "}}, true, 0x10000, "MY", nullptr},
        {{{"path", "Root"}, {"system", "Services"}}, true, 0x50000, "Root", nullptr},
        {{{"path", "MY"}, {"system", "users"}}, true, 0x60000, "MY", nullptr},
        {{{"path", "MY"}}, true, 0x20000, "MY", nullptr},
        {{{"path", "MY"}, {"system", ""}}, false, 0x20000, "", "System store not identified.\n"},
        {{{"path", "MY"}, {"system", "Elsewhere"}},
         false,
         0x20000,
         "",
         "System store not identified.\n"},
        {{{"system", "LocalMachine"}}, false, 0x20000, "", "Parameter cPath null.\n"},
    };
    for (const Case& c : cases) {
        CertificateAccessWinStore source;
        LogCapture log;
        EXPECT_EQ(source.Configure(&c.general), c.result);
        EXPECT_EQ(source.StoreLocation(), c.location);
        EXPECT_STREQ(source.StorePath().c_str(), c.path);
        if (c.line != nullptr) {
            EXPECT_EQ(log.Texts(),
                      std::vector<std::string>{std::string("\n[ERROR][STORE] ") + c.line});
        }
    }
    // An unconfigured source reports MY in LocalMachine as its configuration, in a map the caller
    // owns.
    CertificateAccessWinStore fresh;
    std::unique_ptr<CertificateParameters> configuration(fresh.GetConfiguration());
    EXPECT_EQ(*configuration, (CertificateParameters{{"path", "MY"}, {"system", "LocalMachine"}}));
}

TEST_F(StoreSource, UnconnectedOrMissingStores) {
    // Every failure below gives two lines, first the cause and then "Storage not connected", and
    // GetCertificate returns null.
    const CertificateParameters role{{"subject", "Nexal, localhost"}};
    {
        CertificateAccessWinStore source;
        const CertificateParameters wrong{{"path", "MY"}, {"system", "nowhere"}};
        // An unknown system makes Configure fail and leaves no path, so the connection attempt has
        // nothing to open.
        source.Configure(&wrong);
        LogCapture log;
        EXPECT_EQ(source.GetCertificate(&role), nullptr);
        EXPECT_EQ(log.Texts(),
                  (std::vector<std::string>{
                      "\n[ERROR][STORE] Attempt to connect without a store path configured.\n",
                      "\n[ERROR][STORE] Storage not connected.\n"}));
    }
    struct Case {
        const char* path;
        bool rootSet;
        const char* code;
    };
    // A store folder that does not exist and a root setting that is unset each fail to open, each
    // with its own bracketed code.
    const Case cases[] = {{"NOPE", true, "0x00000002"}, {"MY", false, "0x00000003"}};
    for (const Case& c : cases) {
        // Unset only for the second case; TearDown unsets it again either way.
        if (!c.rootSet) ::unsetenv(platform::certstore::kRootSetting);
        CertificateAccessWinStore source;
        const CertificateParameters general{{"path", c.path}};
        source.Configure(&general);
        LogCapture log;
        EXPECT_EQ(source.GetCertificate(&role), nullptr);
        EXPECT_EQ(log.Texts(),
                  (std::vector<std::string>{std::string("\n[ERROR][STORE] Store opening error [") +
                                                c.code + "]\n",
                                            "\n[ERROR][STORE] Storage not connected.\n"}));
        // Nothing is left open after the failure.
        EXPECT_FALSE(source.StoreOpen());
    }
}

TEST_F(StoreSource, SelectsOneValidCertificateBySimpleName) {
    auto source = Source();
    struct Case {
        CertificateParameters role;
        const char* commonName; // null: none selected
        const char* line;
    };
    // Only "twin" and the empty subject write a line. No match, and certificates outside their
    // validity, return null without a line, and an issuer name narrows "twin" to the one
    // certificate it signed.
    const Case cases[] = {
        {{{"subject", "Nexal, localhost"}}, "localhost", nullptr},
        // Attribute types are not part of a simple name; the comparison keeps case.
        {{{"subject", "O=Nexal, CN=localhost"}}, nullptr, nullptr},
        {{{"subject", "nexal, localhost"}}, nullptr, nullptr},
        {{{"subject", "twin"}},
         nullptr,
         "\n[ERROR][STORE] Certificate selection criteria do not determine a single "
         "certificate.\n"},
        {{{"subject", "twin"}, {"issuer", "Store Root"}}, "twin", nullptr},
        {{{"subject", "old"}}, nullptr, nullptr},
        {{{"subject", "future"}}, nullptr, nullptr},
        {{{"subject", ""}},
         nullptr,
         "\n[ERROR][STORE] Parameter subjectName NULL when searching for certificate\n"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        X509* certificate = source->GetCertificate(&c.role);
        const std::string what = c.role.at("subject");
        if (c.commonName == nullptr) {
            EXPECT_EQ(certificate, nullptr) << what;
        } else {
            ASSERT_NE(certificate, nullptr) << what;
            EXPECT_EQ(testsupport::CommonNameOf(certificate), c.commonName) << what;
        }
        if (c.line != nullptr) {
            EXPECT_EQ(log.Texts(), std::vector<std::string>{c.line}) << what;
        } else {
            EXPECT_TRUE(log.Texts().empty()) << what;
        }
        // X509_free accepts null, so the cases where nothing was found need no check first.
        X509_free(certificate);
        // The store is closed after every lookup, whether or not it found something.
        EXPECT_FALSE(source->StoreOpen());
    }
    // The selected twin is the one the root issued.
    const CertificateParameters twin{{"subject", "twin"}, {"issuer", "Store Root"}};
    X509* selected = source->GetCertificate(&twin);
    ASSERT_NE(selected, nullptr);
    // X509_check_issued returns X509_V_OK when the root's name and key match the selected
    // certificate's issuer.
    EXPECT_EQ(X509_check_issued(rootCert.get(), selected), X509_V_OK);
    X509_free(selected);
}

TEST_F(StoreSource, ValidityIncludesBothEnds) {
    // A bare context with only its two times set, since IsTimeValid is called without any store.
    auto context = std::make_shared<platform::certstore::CertificateContext>();
    context->notBefore = platform::FileTimeFromUnix(1000);
    context->notAfter = platform::FileTimeFromUnix(2000);
    const struct {
        std::int64_t at;
        bool valid;
    } cases[] = {{999, false}, {1000, true}, {1500, true}, {2000, true}, {2001, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(CertificateAccessWinStore::IsTimeValid(context, platform::FileTimeFromUnix(c.at)),
                  c.valid)
            << c.at;
    }
}

TEST_F(StoreSource, PrivateKeysExportedFromTheStore) {
    auto source = Source();
    {
        const CertificateParameters role{{"subject", "Nexal, localhost"}};
        // The server's key is exported and checked against its certificate; X509_check_private_key
        // returns 1 for a matching pair. The caller frees both.
        EVP_PKEY* key = source->GetPrivateKey(&role);
        ASSERT_NE(key, nullptr);
        X509* certificate = source->GetCertificate(&role);
        EXPECT_EQ(X509_check_private_key(certificate, key), 1);
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    struct Case {
        CertificateParameters role;
        const char* line; // null: nothing written
    };
    // A certificate without a key file and one with an unreadable key give different lines. A map
    // without a subject is logged here rather than raised, and an absent subject returns null with
    // no line.
    const Case cases[] = {
        {{{"subject", "nokey"}}, "Private key can not be exported.\n"},
        {{{"subject", "badkey"}}, "Private key incompatible with API conversion.\n"},
        {{{"issuer", "Store Root"}}, "Parameter \"subject\" null.\n"},
        {{{"subject", "absent"}}, nullptr},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(source->GetPrivateKey(&c.role), nullptr);
        if (c.line != nullptr) {
            EXPECT_EQ(log.Texts(),
                      std::vector<std::string>{std::string("\n[ERROR][STORE] ") + c.line});
        } else {
            EXPECT_TRUE(log.Texts().empty());
        }
    }
    LogCapture log;
    // A null map gives a line that names the parameter.
    EXPECT_EQ(source->GetPrivateKey(nullptr), nullptr);
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"\n[ERROR][STORE] Parameter \"pmapParam\" null.\n"});
}

// A role map without a subject is a broken configuration: raised, not answered.
TEST_F(StoreSource, MissingSubjectRaisesTheAssertion) {
    // Each operation must throw a heap-allocated tAssertException, which is caught by pointer,
    // checked for the message and file below, and deleted here.
    auto source = Source();
    const CertificateParameters role{{"issuer", "Store Root"}};
    std::vector<X509*> list;
    const std::function<void()> operations[] = {
        [&] { source->GetCertificate(&role); },
        [&] { source->GetCertificateText(&role); },
        [&] { source->GetCACertificates(&role, list); },
    };
    for (const auto& operation : operations) {
        LogCapture log;
        try {
            operation();
            // Reached only if the call returns normally.
            ADD_FAILURE() << "no assertion";
        } catch (tAssertException* e) {
            EXPECT_STREQ(e->message,
                         "Parameter \"subject\" not found. Please refer to the documentation.");
            EXPECT_STREQ(e->file, "lib_ssl/certificateaccesswinstore");
            delete e;
        }
        // The store is closed even when the call leaves through the exception.
        EXPECT_FALSE(source->StoreOpen());
    }
}

TEST_F(StoreSource, ChainCertificatesAndText) {
    auto source = Source();
    const CertificateParameters server{{"subject", "Nexal, localhost"}};
    std::vector<X509*> list;
    EXPECT_TRUE(source->GetCACertificates(&server, list));
    std::vector<std::string> names;
    // Each certificate in the list is the caller's to free.
    for (X509* certificate : list) {
        names.push_back(testsupport::CommonNameOf(certificate));
        X509_free(certificate);
    }
    // The chains of the keyed certificates under the same issuer (the server's alone), end
    // certificate first.
    EXPECT_EQ(names, (std::vector<std::string>{"localhost", "Store Intermediate", "Store Root"}));

    // Found, but no keyed certificate has a chain through its issuer.
    auto userSource = std::make_unique<CertificateAccessWinStore>();
    const CertificateParameters user{{"path", "My"}, {"system", "CurrentUser"}};
    ASSERT_TRUE(userSource->Configure(&user));
    list.clear();
    const CertificateParameters userRole{{"subject", "user"}};
    EXPECT_TRUE(userSource->GetCACertificates(&userRole, list));
    EXPECT_TRUE(list.empty());
    const CertificateParameters absent{{"subject", "absent"}};
    // A subject that is not in the store makes the call fail.
    EXPECT_FALSE(source->GetCACertificates(&absent, list));
    {
        LogCapture log;
        // No map makes the call fail, with one line.
        EXPECT_FALSE(source->GetCACertificates(nullptr, list));
        EXPECT_EQ(log.Texts(),
                  std::vector<std::string>{"\n[ERROR][STORE] Configuration parameter null.\n"});
    }

    // The text starts with the PEM header and reads back, through a read-only memory BIO, to the
    // same certificate.
    const tString text = source->GetCertificateText(&server);
    EXPECT_EQ(std::string(text.c_str()).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    BIO* memory = BIO_new_mem_buf(text.c_str(), text.Length());
    X509* parsed = PEM_read_bio_X509(memory, nullptr, nullptr, nullptr);
    BIO_free(memory);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(testsupport::CommonNameOf(parsed), "localhost");
    X509_free(parsed);
    // An absent subject gives empty text.
    EXPECT_EQ(source->GetCertificateText(&absent).Length(), 0);
    // Describe prints only the keys present, in the fixed order type, path, system, subject,
    // issuer.
    EXPECT_STREQ(source->Describe(&server).c_str(), "Subject:[Nexal, localhost] ");
    const CertificateParameters full{{"type", "WINSTORE"},
                                     {"path", "MY"},
                                     {"system", "Users"},
                                     {"subject", "s"},
                                     {"issuer", "i"}};
    EXPECT_STREQ(source->Describe(&full).c_str(),
                 "Type:[WINSTORE] Path:[MY] System:[Users] Subject:[s] Issuer:[i] ");
}

TEST(StringTempBuffer, InlineUntilALargerSizeIsAskedFor) {
    // The buffer starts on its inline area: a request for 100 bytes is served there, while one for
    // 255 moves it to the heap. Free goes back to the inline area but leaves Capacity at 255.
    StringTemp buffer;
    char* inlineArea = buffer.Get();
    EXPECT_EQ(buffer.GetBuffer(100), inlineArea);
    EXPECT_FALSE(buffer.OnHeap());
    char* heap = buffer.GetBuffer(255);
    EXPECT_NE(heap, inlineArea);
    EXPECT_TRUE(buffer.OnHeap());
    EXPECT_EQ(buffer.Capacity(), 255);
    EXPECT_EQ(buffer.Get(), heap);
    buffer.Free();
    EXPECT_EQ(buffer.Get(), inlineArea);
    EXPECT_EQ(buffer.Capacity(), 255);
}

// A TLS server whose certificate, key and chain come from the store: a client that trusts only
// the root verifies it through the intermediate the server sends.
TEST_F(StoreSource, TlsServerFromTheStore) {
    // Clears SSL state, limits the client's trust to the root file, and takes the server's
    // certificate, key and chain from the store record.
    CleanupSSL();
    GetSSLConfiguration()->caFile = root + "/LocalMachine/Root/root.pem";
    CertificateAccessConfiguration record;
    record.accessType = "WINSTORE";
    record.parameters = {{"type", "WINSTORE"}, {"path", "MY"}, {"system", "LocalMachine"}};
    record.server = {{"subject", "Nexal, localhost"}};
    GetSSLConfiguration()->SetCertificates(&record);
    // Port 0 lets the system choose the port, and GetPort reads the bound port back for the
    // client.
    tSSLSocketAPI listening("127.0.0.1", 0, SOCK_STREAM);
    ASSERT_TRUE(listening.Bind());
    ASSERT_TRUE(listening.Listen(2));
    const std::uint16_t port = listening.GetPort();
    bool connected = false;
    // The client connects from its own thread to "localhost", the name in the server certificate's
    // common name and alternative name, while this thread accepts.
    std::thread client([&] {
        tSSLSocketClientAPI socket("localhost", port, SOCK_STREAM);
        connected = socket.Connect();
    });
    std::unique_ptr<tSocket> accepted(listening.AcceptWT(0));
    // Joined before the checks, since connected is written on the client's thread.
    client.join();
    EXPECT_NE(accepted, nullptr);
    EXPECT_TRUE(connected);
}

} // namespace
