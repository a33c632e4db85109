// The PKCS#11 front, the token certificate source and a TLS client whose key stays on the token,
// against softhsm2 with a token made by the test.
#include "lib_ssl/certificate_access_hsm.h"
#include "lib_ssl/pkcs11.h"
#include "lib_ssl/ssl_client.h"
#include "support/log_capture.h"
#include "support/pkcs11_lines.h"
#include "support/softhsm_token.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/tls_server.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/x509.h>

namespace {

using testsupport::LogCapture;
using testsupport::Pkcs11Lines;
using testsupport::SoftHsm;
using testsupport::TestCert;
using testsupport::TestKey;

// Token "T" holds an RSA key and its certificate (issued by the test CA, CN token-client) under
// the label "server" and the raw id 01 ab, and a second key whose id is the text "01ab-cd".
// Token "U" holds a certificate only.
class TokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        CleanupSSL();
        GetSSLConfiguration()->caFile = pki.caCert;
        hsm.InitToken("T");
        hsm.InitToken("U");
        TestCert ca = testsupport::ReadCertificate(pki.caCert);
        TestKey caKey = testsupport::ReadPrivateKey(pki.caKey);
        testsupport::CertificateSpec spec;
        spec.commonName = "token-client";
        spec.issuer = ca.get();
        spec.issuerKey = caKey.get();
        certificate = testsupport::MakeTestCertificate(key.get(), spec);
        hsm.StoreKey("T", key.get(), "server", {0x01, 0xAB});
        hsm.StoreKey("T", textIdKey.get(), "text-id", {'0', '1', 'a', 'b', '-', 'c', 'd'});
        hsm.StoreCertificate("T", certificate.get(), "server", {0x01, 0xAB});
        hsm.StoreCertificate("U", certificate.get(), "only", {0x05});
    }
    void TearDown() override {
        Pkcs11Lines quiet;
        Pkcs11EngineFinish();
        CleanupSSL();
    }

    // Starts the front on softhsm and finds the slot numbers of the two tokens.
    void Start(const char* pin) {
        Pkcs11Lines quiet;
        Pkcs11SetModulePath(SoftHsm::ModulePath().c_str());
        if (pin != nullptr) Pkcs11SetPin(pin);
        ASSERT_EQ(Pkcs11EngineInit(), 1);
        int count = 0;
        PKCS11_SLOTLIST* slots = Pkcs11ListSlots(&count);
        ASSERT_NE(slots, nullptr);
        for (int i = 0; i < count; ++i) {
            if (slots[i].label == nullptr) continue;
            if (std::string(slots[i].label) == "T") {
                slotT = i;
                flagsT = slots[i].flags;
            }
            if (std::string(slots[i].label) == "U") slotU = i;
        }
        Pkcs11FreeSlotList(slots, count);
        ASSERT_GE(slotT, 0);
        ASSERT_GE(slotU, 0);
    }
    std::string In(int slot, const std::string& rest) {
        return "slot_" + std::to_string(slot) + "-" + rest;
    }

    testsupport::TempDir dir;
    testsupport::TestPki pki{dir.Path()};
    SoftHsm hsm{dir.Path()};
    TestKey key = testsupport::NewTestKey(true);
    TestKey textIdKey = testsupport::NewTestKey(true);
    TestCert certificate{nullptr, &X509_free};
    int slotT = -1;
    int slotU = -1;
    int flagsT = 0;
};

TEST_F(TokenTest, KeysAndCertificatesByIdTextIdAndLabel) {
    Start(SoftHsm::kUserPin);
    EXPECT_EQ(flagsT, 0x07); // initialized, user PIN set, login required
    struct Case {
        std::string slotId;
        EVP_PKEY* expected;
    };
    const Case cases[] = {
        {In(slotT, "id_01ab"), key.get()},
        {std::to_string(slotT) + ":01ab", key.get()},
        {In(slotT, "id_01abcd"), textIdKey.get()},
        {In(slotT, "label_SERVER"), key.get()},
        {In(slotT, "label_Text-ID"), textIdKey.get()},
        {In(slotT, "id_02"), nullptr},
    };
    for (const Case& c : cases) {
        Pkcs11Lines lines;
        EVP_PKEY* loaded = Pkcs11LoadPrivateKey(c.slotId.c_str(), nullptr);
        if (c.expected == nullptr) {
            EXPECT_EQ(loaded, nullptr) << c.slotId;
            EXPECT_TRUE(lines.Has("Selected key not found.")) << c.slotId;
            continue;
        }
        ASSERT_NE(loaded, nullptr) << c.slotId << lines.Text();
        // The token's key has the public half of the one stored, and no private half here.
        EXPECT_EQ(EVP_PKEY_eq(loaded, c.expected), 1) << c.slotId;
        unsigned char* der = nullptr;
        EXPECT_LE(i2d_PrivateKey(loaded, &der), 0) << c.slotId;
        OPENSSL_free(der);
        EVP_PKEY_free(loaded);
    }
    X509* loaded = Pkcs11LoadCertificate(In(slotT, "label_server").c_str(), nullptr);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(X509_cmp(loaded, certificate.get()), 0);
    X509_free(loaded);
    loaded = Pkcs11LoadCertificate(In(slotU, "id_05").c_str(), nullptr);
    ASSERT_NE(loaded, nullptr);
    X509_free(loaded);
}

// With HSM on, the client socket's loaders read the file name as a slot identifier and the pass
// phrase as the PIN.
TEST_F(TokenTest, ClientLoadersTakeTokenObjectsWhenHsmIsOn) {
    Start(SoftHsm::kUserPin);
    tSSLSocketClientAPI client("localhost", 1, SOCK_STREAM);
    client.SetOption(17, 1);
    EVP_PKEY* loaded = client.LoadClientPrivateKey(0, In(slotT, "id_01ab").c_str(), "1234");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(loaded, key.get()), 1);
    EVP_PKEY_free(loaded);
    X509* loadedCertificate =
        client.LoadClientCertificate(0, In(slotT, "label_server").c_str(), "1234");
    ASSERT_NE(loadedCertificate, nullptr);
    EXPECT_EQ(X509_cmp(loadedCertificate, certificate.get()), 0);
    X509_free(loadedCertificate);
    // A file name is no slot identifier.
    LogCapture log;
    Pkcs11Lines lines;
    EXPECT_EQ(client.LoadClientCertificate(0, pki.clientCert.c_str(), "1234"), nullptr);
    EXPECT_TRUE(lines.Has("ParseSlotIdString: format not recognized!"));
    EXPECT_TRUE(log.Has("\n[ERROR][SSL] Unable to load client certificate "));
}

TEST_F(TokenTest, WrongPinIsOneFailedLogin) {
    Start("0000");
    Pkcs11Lines lines;
    EXPECT_EQ(Pkcs11LoadPrivateKey(In(slotT, "id_01ab").c_str(), nullptr), nullptr);
    EXPECT_EQ(lines.Text(), "\n[ERROR][PKCS11]Login Failed.\n");
}

TEST_F(TokenTest, ListObjects) {
    Start(SoftHsm::kUserPin);
    int count = 0;
    PKCS11_OBJECTLIST* list = Pkcs11ListObjects(slotT, SoftHsm::kUserPin, &count);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 3);
    int keys = 0;
    for (int i = 0; i < count; ++i)
        keys += list[i].type;
    EXPECT_EQ(keys, 2);
    EXPECT_EQ(list[0].type, 1);
    EXPECT_EQ(list[2].type, 0);
    EXPECT_STREQ(list[2].label, "server");
    ASSERT_EQ(list[2].idLength, 2);
    EXPECT_EQ(list[2].id[0], 0x01);
    EXPECT_EQ(list[2].id[1], 0xAB);
    Pkcs11FreeObjectList(list, count);

    Pkcs11Lines lines;
    EXPECT_EQ(Pkcs11ListObjects(slotU, SoftHsm::kUserPin, &count), nullptr);
    EXPECT_TRUE(lines.Has("\n[ERROR][PKCS11]No keys found.\n"));
}

// The token source gets its PIN from the role map, and only from there.
TEST_F(TokenTest, SourceSetsTheRolePinBeforeEveryLoad) {
    Start(nullptr);
    CertificateAccessHsm source;
    const CertificateParameters withPin{{"type", "HSM"},
                                        {"slot", In(slotT, "label_server")},
                                        {"key", In(slotT, "id_01ab")},
                                        {"pin", SoftHsm::kUserPin}};
    EVP_PKEY* loaded = source.GetPrivateKey(&withPin);
    ASSERT_NE(loaded, nullptr);
    EVP_PKEY_free(loaded);
    X509* loadedCertificate = source.GetCertificate(&withPin);
    ASSERT_NE(loadedCertificate, nullptr);
    X509_free(loadedCertificate);
    EXPECT_STREQ(GetPkcs11Context()->pin, SoftHsm::kUserPin);

    // A map without "pin" leaves the front with an empty one: no earlier PIN is reused.
    {
        Pkcs11Lines quiet;
        Pkcs11EngineFinish();
    }
    Start(nullptr);
    const CertificateParameters noPin{{"key", In(slotT, "id_01ab")}};
    LogCapture log;
    Pkcs11Lines lines;
    EXPECT_EQ(source.GetPrivateKey(&noPin), nullptr);
    EXPECT_STREQ(GetPkcs11Context()->pin, "");
    EXPECT_TRUE(lines.Has("Found slot Login Required, user set empty PIN."));
    EXPECT_TRUE(log.Has("\n[ERROR][STORE] Certificate not allowed to read private key.\n"));
    // "key" alone: the certificate is not named.
    EXPECT_EQ(source.GetCertificate(&noPin), nullptr);
    EXPECT_TRUE(log.Has("\n[ERROR][STORE] Parameter \"slot\" not found. Please "
                        "refer to the documentation."));
    std::vector<X509*> chain;
    EXPECT_FALSE(source.GetCACertificates(&withPin, chain));
    EXPECT_TRUE(chain.empty());
    EXPECT_EQ(source.GetCertificateText(&withPin).Length(), 0);
    EXPECT_STREQ(source.Describe(&withPin).c_str(),
                 ("Type:[HSM] Slot:[" + In(slotT, "label_server") + "] Chave Privada:[" +
                  In(slotT, "id_01ab") + "] ")
                     .c_str());
}

// The settings switched to a token: the front starts with the module and the configured pass
// phrase as PIN, and a TLS client authenticates with the key that stays on the token.
TEST_F(TokenTest, TlsClientAuthenticatesWithTheTokenKey) {
    testsupport::TlsServer::Options options;
    options.certFile = pki.serverCert;
    options.keyFile = pki.serverKey;
    options.clientCaFile = pki.caCert;
    testsupport::TlsServer server(options);
    server.Serve([](testsupport::TlsServer::Connection& c) { c.Write("ok"); });

    ConfigureSSL(-1, -1, -1, -1, -1, SoftHsm::kUserPin, "", "", 1, 0, 0, 0, 0, "", 0);
    GetSSLConfiguration()->modulePath = SoftHsm::ModulePath();
    ASSERT_EQ(ConfigureSSLHsm(), 1);
    ASSERT_STREQ(GetPkcs11Context()->pin, SoftHsm::kUserPin);
    {
        Pkcs11Lines quiet;
        int count = 0;
        PKCS11_SLOTLIST* slots = Pkcs11ListSlots(&count);
        for (int i = 0; i < count; ++i) {
            if (slots[i].label != nullptr && std::string(slots[i].label) == "T") slotT = i;
        }
        Pkcs11FreeSlotList(slots, count);
    }
    // The record names the token's objects for the client role.
    CertificateAccessConfiguration record;
    record.accessType = "HSM";
    record.parameters = {{"type", "HSM"}, {"hsm", "1"}};
    record.client = {{"slot", In(slotT, "label_server")},
                     {"key", In(slotT, "id_01ab")},
                     {"pin", SoftHsm::kUserPin}};
    GetSSLConfiguration()->SetCertificates(&record);
    {
        tSSLSocketClientAPI client("localhost", server.Port(), 1);
        ASSERT_TRUE(client.Connect());
        char buffer[4];
        EXPECT_EQ(client.Receive(buffer, sizeof buffer, 0, 5), 2);
        // The context holds the token's key: it signs through the module, nothing to export.
        unsigned char* der = nullptr;
        EXPECT_LE(i2d_PrivateKey(SSL_CTX_get0_privatekey(client.Context()), &der), 0);
        OPENSSL_free(der);
        server.Join();
    }
    EXPECT_TRUE(server.HandshakeOk());
    EXPECT_EQ(server.ClientSubject(), "token-client");
    Pkcs11Lines lines;
    EXPECT_EQ(FinishSSLHsm(), 1);
    EXPECT_EQ(lines.Text(), "\n[INFO][PKCS11] Finishing engine\n");
    EXPECT_EQ(Pkcs11IsModuleLoaded(), 0);
}

} // namespace
