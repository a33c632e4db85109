// The certificate-source factory, the "SSLConfigure" reader and the file source.
#include "lib_base/inifile.h"
#include "lib_ssl/certificate_access.h"
#include "lib_ssl/certificate_access_default.h"
#include "lib_ssl/ssl.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

using testsupport::LogCapture;

// An INI file in a folder of its own whose section "SSLConfigure" holds the given keys. A section
// before it holds the same keys with other values, which the reader must never see.
class SslIni {
public:
    // Writes an [Other] section in which every key says "not this section", then [SSLConfigure]
    // with the real values, all with CRLF line ends, and opens the INI only after the file exists.
    // Any value from the first section showing up in a result means the reader looked in the wrong
    // section.
    explicit SslIni(const std::map<std::string, std::string>& values)
        : path_(dir_.File("ssl.ini")) {
        std::string text = "[Other]\r\n";
        for (const auto& entry : values)
            text += entry.first + "=not this section\r\n";
        text += "[SSLConfigure]\r\n";
        for (const auto& entry : values)
            text += entry.first + "=" + entry.second + "\r\n";
        testsupport::WriteFile(path_, text);
        ini_ = std::make_unique<tIniFile>(path_.c_str());
    }
    tIniFile* get() { return ini_.get(); }

private:
    // Declared before path_, so the folder exists when path_ is built from it. Members are
    // destroyed in reverse order, so ini_ goes before the folder is removed.
    testsupport::TempDir dir_;
    std::string path_;
    std::unique_ptr<tIniFile> ini_;
};

// Reads the subject's common name into a zeroed 256-byte buffer and cuts the text to fit. Because
// the buffer starts zeroed, a name that is not found comes back as an empty string.
std::string CommonName(X509* certificate) {
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                              sizeof name);
    return name;
}

// The type word is matched without regard to case but is not trimmed, so " DEFAULT" fails. An
// "hsm" value of exactly "1" picks the token source only when checkHsm is set, and then it wins
// over a valid or an unknown type word. "yes" and " 1" do not count, and with no type word at all
// the result is None whatever "hsm" holds.
TEST(CertificateFactory, KindByTypeWordAndTokenOverride) {
    struct Case {
        CertificateParameters map;
        bool checkHsm;
        CertificateAccessKind kind;
        const char* line; // the ERROR line's text, or null
    };
    const Case cases[] = {
        {{{"type", "DEFAULT"}}, false, CertificateAccessKind::Default, nullptr},
        {{{"type", "default"}}, false, CertificateAccessKind::Default, nullptr},
        {{{"type", "winstore"}}, false, CertificateAccessKind::WinStore, nullptr},
        {{{"type", "Hsm"}}, true, CertificateAccessKind::Hsm, nullptr},
        {{{"type", " DEFAULT"}},
         false,
         CertificateAccessKind::None,
         "Configuration parameter \"type\" invalid.\n"},
        {{{"type", "XYZ"}, {"hsm", "1"}},
         false,
         CertificateAccessKind::None,
         "Configuration parameter \"type\" invalid.\n"},
        {{{"type", "XYZ"}, {"hsm", "1"}}, true, CertificateAccessKind::Hsm, nullptr},
        {{{"type", "XYZ"}, {"hsm", "yes"}},
         true,
         CertificateAccessKind::None,
         "Configuration parameter \"type\" invalid.\n"},
        {{{"type", "XYZ"}, {"hsm", " 1"}},
         true,
         CertificateAccessKind::None,
         "Configuration parameter \"type\" invalid.\n"},
        {{{"hsm", "1"}},
         true,
         CertificateAccessKind::None,
         "Configuration parameter \"type\" null.\n"},
        // The client's token parameters need the token source whatever the type word says.
        {{{"type", "DEFAULT"}, {"hsm", "1"}}, true, CertificateAccessKind::Hsm, nullptr},
        {{{"type", "DEFAULT"}, {"hsm", "1"}}, false, CertificateAccessKind::Default, nullptr},
    };
    for (const Case& c : cases) {
        // Each case gets its own capture, so its lines are counted alone.
        LogCapture log;
        EXPECT_EQ(ChooseCertificateAccess(&c.map, c.checkHsm), c.kind);
        if (c.line == nullptr) {
            EXPECT_TRUE(log.Texts().empty());
        } else {
            // Each rejection writes exactly one line, at level 3, with the same leading newline
            // and tags as the other ERROR lines.
            ASSERT_EQ(log.Texts().size(), 1u);
            EXPECT_EQ(log.Texts()[0], std::string("\n[ERROR][STORE] ") + c.line);
            EXPECT_EQ(log.Lines()[0].level, 3);
        }
    }
    // A null map gives None and a line that names no parameter.
    LogCapture log;
    EXPECT_EQ(ChooseCertificateAccess(nullptr, true), CertificateAccessKind::None);
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"\n[ERROR][STORE] Configuration parameter null.\n"});

    // The factory builds the file source for "Default" in mixed case; with no "hsm" key, checkHsm
    // changes nothing. The caller owns the returned object.
    const CertificateParameters fileKind{{"type", "Default"}};
    std::unique_ptr<CertificateAccess> access(CreateCertificateAccess(&fileKind, true));
    ASSERT_NE(access, nullptr);
    EXPECT_NE(dynamic_cast<CertificateAccessDefault*>(access.get()), nullptr);
}

TEST(CertificateFactory, MakeCertificateParameters) {
    // Clears SSL state first, so a module flag left by another test cannot turn the file form into
    // the token form.
    CleanupSSL();
    // Three empty arguments give no map, both with and without the token module.
    EXPECT_EQ(MakeCertificateParameters("", "", ""), nullptr);
    // Without the token module the arguments become a certificate file name, a key file name and
    // one password stored under both password keys. An empty key name is kept as an empty entry.
    std::unique_ptr<CertificateParameters> files(MakeCertificateParameters("c.pem", "", "pw"));
    ASSERT_NE(files, nullptr);
    const CertificateParameters expectedFiles{{"type", "DEFAULT"},
                                              {"cert.filename", "c.pem"},
                                              {"key.filename", ""},
                                              {"cert.password", "pw"},
                                              {"key.password", "pw"}};
    EXPECT_EQ(*files, expectedFiles);
    // With the token module flag set, the same three arguments become slot, key and pin, with type
    // HSM and hsm "1".
    GetSSLConfiguration()->modules |= SSL_MODULE_HSM;
    std::unique_ptr<CertificateParameters> token(MakeCertificateParameters("slot_1", "k", "1234"));
    const CertificateParameters expectedToken{
        {"type", "HSM"}, {"slot", "slot_1"}, {"key", "k"}, {"pin", "1234"}, {"hsm", "1"}};
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(*token, expectedToken);
    EXPECT_EQ(MakeCertificateParameters("", "", ""), nullptr);
    // Cleared again so the module flag does not reach later tests.
    CleanupSSL();
}

// With no AccessType the record is of the file kind, and a role gets a map only when its
// certificate key is present. PassPhrase fills both password keys for the server and both clients,
// while SecondPassPhrase serves only the second server. Key file names come from KeyServer and
// SecondKeyClient, the only key names given here.
TEST(CertificateConfigReader, FileKindWithItsGatedRoles) {
    SslIni ini({{"CertificateServer", "srv.pem"},
                {"KeyServer", "srv.key"},
                {"PassPhrase", "pp"},
                {"SecondCertificateServer", "srv2.pem"},
                {"SecondPassPhrase", "pp2"},
                {"SecondKeyClient", "ignored.key"},
                {"CertificateClient", "cli.pem"},
                {"SecondCertificateClient", "cli2.pem"}});
    std::unique_ptr<CertificateAccessConfiguration> record(LoadSSLConfigure(ini.get()));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->accessType, "DEFAULT");
    EXPECT_EQ(record->parameters, (CertificateParameters{{"type", "DEFAULT"}}));
    EXPECT_EQ(record->server, (CertificateParameters{{"cert.filename", "srv.pem"},
                                                     {"key.filename", "srv.key"},
                                                     {"cert.password", "pp"},
                                                     {"key.password", "pp"}}));
    EXPECT_EQ(record->secondServer, (CertificateParameters{{"cert.filename", "srv2.pem"},
                                                           {"cert.password", "pp2"},
                                                           {"key.password", "pp2"}}));
    EXPECT_EQ(record->client,
              (CertificateParameters{
                  {"cert.filename", "cli.pem"}, {"cert.password", "pp"}, {"key.password", "pp"}}));
    // The second client takes "PassPhrase" too, not "SecondPassPhrase".
    EXPECT_EQ(record->secondClient, (CertificateParameters{{"cert.filename", "cli2.pem"},
                                                           {"key.filename", "ignored.key"},
                                                           {"cert.password", "pp"},
                                                           {"key.password", "pp"}}));

    // KeyServer and PassPhrase without CertificateServer leave the server map empty.
    SslIni ungated({{"KeyServer", "k"}, {"PassPhrase", "p"}});
    record.reset(LoadSSLConfigure(ungated.get()));
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->server.empty());
}

// AccessType is stored upper-cased, and AccessPath and AccessSystem become path and system. The
// client's subject and password come from SubjectClient and PasswordClient.
TEST(CertificateConfigReader, StoreKindAndTokenOverride) {
    SslIni store({{"AccessType", "winstore"},
                  {"AccessPath", "MY"},
                  {"AccessSystem", "CurrentUser"},
                  {"SubjectClient", "CN=me"},
                  {"PasswordClient", "pw"}});
    std::unique_ptr<CertificateAccessConfiguration> record(LoadSSLConfigure(store.get()));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->accessType, "WINSTORE");
    EXPECT_EQ(
        record->parameters,
        (CertificateParameters{{"type", "WINSTORE"}, {"path", "MY"}, {"system", "CurrentUser"}}));
    EXPECT_EQ(record->client, (CertificateParameters{{"subject", "CN=me"}, {"password", "pw"}}));

    LogCapture log;
    // With AccessSystem missing a record still comes back, but its general parameters are empty
    // and one line names the missing key.
    SslIni noSystem({{"AccessType", "WinStore"}, {"AccessPath", "MY"}});
    record.reset(LoadSSLConfigure(noSystem.get()));
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->parameters.empty());
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>{"\n[ERROR][STORE] Configuration parameter [SSLConfigure] "
                                       "AccessSystem null.\n"});

    // In the file kind with the token flag, the quoted " 1 " still ends up as hsm "1", which the
    // factory would reject. The server keeps its file names, while the client takes the token
    // form, with slot, key and pin from CertificateClient, KeyClient and PassPhrase, and no second
    // client is made.
    SslIni both({{"AccessType", "Default"},
                 {"HSM", "\" 1 \""}, // the quotes keep the blanks
                 {"CertificateServer", "srv.pem"},
                 {"CertificateClient", "slot_2"},
                 {"KeyClient", "label_k"},
                 {"PassPhrase", "1234"}});
    record.reset(LoadSSLConfigure(both.get()));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->parameters, (CertificateParameters{{"type", "DEFAULT"}, {"hsm", "1"}}));
    EXPECT_EQ(record->server.at("cert.filename"), "srv.pem");
    EXPECT_EQ(record->client,
              (CertificateParameters{{"slot", "slot_2"}, {"key", "label_k"}, {"pin", "1234"}}));
    EXPECT_TRUE(record->secondClient.empty());

    LogCapture log2;
    // "HSM" as an AccessType is logged as invalid, yet the record keeps it, with type HSM and hsm
    // "1" in the general parameters.
    SslIni tokenOnly({{"AccessType", "HSM"}, {"HSM", "1"}, {"CertificateClient", "slot_0"}});
    record.reset(LoadSSLConfigure(tokenOnly.get()));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->accessType, "HSM");
    EXPECT_EQ(record->parameters, (CertificateParameters{{"type", "HSM"}, {"hsm", "1"}}));
    EXPECT_EQ(log2.Texts(),
              std::vector<std::string>{"\n[ERROR][STORE] Configuration parameter \"AccessType\" "
                                       "invalid.\n"});
}

// Each of the four loaders returns null on a null INI and writes its own single line. Four calls
// give four lines, so LoadSSLConfigure writes only its own line here.
TEST(CertificateConfigReader, NullIniLines) {
    LogCapture log;
    EXPECT_EQ(LoadSSLConfigure(nullptr), nullptr);
    EXPECT_EQ(LoadSSLConfigureDefault(nullptr), nullptr);
    EXPECT_EQ(LoadSSLConfigureWinStore(nullptr), nullptr);
    EXPECT_EQ(LoadSSLConfigureHsm(nullptr), nullptr);
    const std::vector<std::string> expected = {
        "\n[ERROR][STORE] Null configuration parameter in configuration load SSL.\n",
        "\n[ERROR][STORE] Parametro de configura\xE7\xE3o nulo.\n",
        "\n[ERROR][STORE] Configuration parameter null.\n",
        "\n[ERROR][STORE] Parametro de configura\xE7\xE3o nulo.\n",
    };
    EXPECT_EQ(log.Texts(), expected);
}

// dir is declared before pki, so the test certificates are written into a folder that already
// exists, and both are made fresh for each test.
class FileSource : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    testsupport::TestPki pki{dir.Path()};
};

// Successive calls with one map walk the file's three certificates in order, and the caller frees
// each one; the walk is still open after the third. The fourth call ends the walk with an INFO
// line and closes it, and the call after that starts again at the first certificate.
TEST_F(FileSource, WalksAFileOfSeveralCertificates) {
    CertificateAccessDefault source;
    const CertificateParameters map{{"cert.filename", pki.threeCerts}};
    const char* expected[] = {"nexal-client", "localhost", "Nexal Test CA"};
    for (const char* name : expected) {
        X509* certificate = source.GetCertificate(&map);
        ASSERT_NE(certificate, nullptr);
        EXPECT_EQ(CommonName(certificate), name);
        X509_free(certificate);
        EXPECT_TRUE(source.WalkOpen());
    }
    LogCapture log;
    EXPECT_EQ(source.GetCertificate(&map), nullptr);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{
                               "\n[INFO ][STORE] There are no more certicates in the file.\n"});
    EXPECT_FALSE(source.WalkOpen());
    X509* again = source.GetCertificate(&map);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(CommonName(again), "nexal-client");
    X509_free(again);
}

TEST_F(FileSource, OneCertificateEveryTimeAndFailures) {
    CertificateAccessDefault source;
    // A file holding one certificate gives it on every call, and no walk is left open after any of
    // them.
    const CertificateParameters one{{"cert.filename", pki.serverCert}};
    for (int i = 0; i < 3; ++i) {
        X509* certificate = source.GetCertificate(&one);
        ASSERT_NE(certificate, nullptr);
        X509_free(certificate);
        EXPECT_FALSE(source.WalkOpen());
    }

    LogCapture log;
    const CertificateParameters missing{{"cert.filename", dir.File("missing.pem")}};
    // A file that cannot be opened gives one line with a bracketed number and the path, and that
    // line has no closing newline.
    EXPECT_EQ(source.GetCertificate(&missing), nullptr);
    ASSERT_EQ(log.Texts().size(), 1u);
    EXPECT_EQ(log.Texts()[0], "\n[ERROR][STORE] Certificate opening failed. [2] [" +
                                  dir.File("missing.pem") + "].");

    // A map without cert.filename, or no map at all, also gives null.
    const CertificateParameters noName{{"key.filename", "x"}};
    EXPECT_EQ(source.GetCertificate(&noName), nullptr);
    EXPECT_EQ(source.GetCertificate(nullptr), nullptr);

    testsupport::WriteFile(dir.File("empty.pem"), "no certificate here\n");
    // Made on the heap so it can be deleted while log2 is still capturing, which puts the
    // destructor's DEBUG line into the list checked below.
    auto* holding = new CertificateAccessDefault();
    const CertificateParameters empty{{"cert.filename", dir.File("empty.pem")}};
    LogCapture log2;
    // A file with no certificate block logs "not found" on each call but stays held open, and the
    // destructor's closing line reports that.
    EXPECT_EQ(holding->GetCertificate(&empty), nullptr);
    EXPECT_EQ(holding->GetCertificate(&empty), nullptr);
    EXPECT_TRUE(holding->WalkOpen());
    delete holding;
    const std::vector<std::string> expected = {
        "\n[ERROR][STORE] Certificate not found.\n", "\n[ERROR][STORE] Certificate not found.\n",
        "\n[DEBUG][STORE] [CertificateAccessDefault::~CertificateAccessDefault()] => Closing "
        "fCert - File Pointer.\n"};
    EXPECT_EQ(log2.Texts(), expected);
}

TEST_F(FileSource, PrivateKeysPlainAndEncryptedWithoutPrompt) {
    CertificateAccessDefault source;
    // An unencrypted key is read with no password.
    const CertificateParameters plain{{"key.filename", pki.clientKey}};
    EXPECT_TRUE(source.HasPrivateKey(&plain));
    EVP_PKEY* key = source.GetPrivateKey(&plain);
    ASSERT_NE(key, nullptr);
    EVP_PKEY_free(key);

    LogCapture log;
    // An encrypted key with no key.password, or with an empty one, is refused with one line each
    // time. With the right password the key is read.
    const CertificateParameters locked{{"key.filename", pki.encryptedClientKey}};
    EXPECT_EQ(source.GetPrivateKey(&locked), nullptr);
    const CertificateParameters emptyPassword{{"key.filename", pki.encryptedClientKey},
                                              {"key.password", ""}};
    EXPECT_EQ(source.GetPrivateKey(&emptyPassword), nullptr);
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>(
                  2, "\n[ERROR][STORE] Certificate not allowed to read private key.\n")));
    const CertificateParameters unlocked{{"key.filename", pki.encryptedClientKey},
                                         {"key.password", "secret-pw"}};
    key = source.GetPrivateKey(&unlocked);
    ASSERT_NE(key, nullptr);
    EVP_PKEY_free(key);

    // HasPrivateKey is false both for no map and for an empty key file name.
    EXPECT_FALSE(source.HasPrivateKey(nullptr));
    const CertificateParameters emptyName{{"key.filename", ""}};
    EXPECT_FALSE(source.HasPrivateKey(&emptyName));
}

TEST_F(FileSource, ChainCertificatesTextAndDescription) {
    CertificateAccessDefault source;
    // Blocks are cut out of the text: text between them is ignored, and a last BEGIN without
    // an END stops the scan.
    const std::string three = testsupport::ReadFile(pki.threeCerts);
    // The file holds leading text, the three certificates, and a BEGIN line with no END. The
    // result is the three certificates in file order, and each is freed here.
    testsupport::WriteFile(dir.File("chain.pem"),
                           "leading words\n" + three + "-----BEGIN CERTIFICATE-----\nMIIB\n");
    const CertificateParameters chain{{"cert.filename", dir.File("chain.pem")}};
    std::vector<X509*> list;
    EXPECT_TRUE(source.GetCACertificates(&chain, list));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(CommonName(list[2]), "Nexal Test CA");
    for (X509* certificate : list)
        X509_free(certificate);
    list.clear();

    // The same file with a key.password entry, even an empty one, still succeeds but adds nothing
    // to the list.
    const CertificateParameters withKeyPassword{{"cert.filename", dir.File("chain.pem")},
                                                {"key.password", ""}};
    EXPECT_TRUE(source.GetCACertificates(&withKeyPassword, list));
    EXPECT_TRUE(list.empty());

    // The text is the whole file as written, including the leading words and the unfinished block.
    const tString text = source.GetCertificateText(&chain);
    EXPECT_EQ(std::string(text.c_str(), text.Length()),
              testsupport::ReadFile(dir.File("chain.pem")));

    // Describe lists only the keys that are present, in the order type, certificate file, key
    // file, each as its label, the value in brackets and a space.
    EXPECT_EQ(std::string(source.Describe(&chain).c_str()),
              "Certificado:[" + dir.File("chain.pem") + "] ");
    const CertificateParameters full{
        {"type", "DEFAULT"}, {"cert.filename", "c"}, {"key.filename", "k"}};
    EXPECT_EQ(std::string(source.Describe(&full).c_str()),
              "Type:[DEFAULT] Certificado:[c] Chave Privada:[k] ");
    // A file that holds only certificates gives no DH parameters.
    EXPECT_EQ(source.GetDHParameters(&chain), nullptr);
}

TEST(FileSourceCallback, PassPhraseIsCutToTheBuffer) {
    char buffer[4];
    // With no user data the length is 0. Otherwise the text is cut to the buffer's size, here all
    // 4 bytes with no closing NUL, which is why the buffer is read back by length.
    EXPECT_EQ(CertificateAccessDefault::PemPasswordCallback(buffer, 4, 0, nullptr), 0);
    char text[] = "longer-than-four";
    EXPECT_EQ(CertificateAccessDefault::PemPasswordCallback(buffer, 4, 0, text), 4);
    EXPECT_EQ(std::string(buffer, 4), "long");
}

} // namespace
