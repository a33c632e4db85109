// The file-backed certificate stores: opening by location and name, what a store holds, simple
// names, key export and chains by issuer.
#include "platform/certstore.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

namespace store = platform::certstore;
namespace fs = std::filesystem;
using testsupport::CertificateSpec;
using testsupport::TestCert;
using testsupport::TestKey;

// Fixture with a temporary store root holding a my store under localmachine, a look-alike folder
// and an empty CurrentUser folder, plus a root certificate and a leaf issued and signed by it.
class CertStore : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root + "/localmachine/my");
        fs::create_directories(root + "/LocalMachine2/MY"); // a look-alike, never a location
        fs::create_directories(root + "/CurrentUser");
        CertificateSpec spec;
        spec.commonName = "Store Root";
        spec.ca = true;
        rootCert = testsupport::MakeTestCertificate(rootKey.get(), spec);
        spec = CertificateSpec{};
        spec.commonName = "leaf";
        spec.organization = "Nexal";
        spec.issuer = rootCert.get();
        spec.issuerKey = rootKey.get();
        leafCert = testsupport::MakeTestCertificate(leafKey.get(), spec);
    }

    std::string At(const std::string& relative) const { return root + "/" + relative; }

    testsupport::TempDir dir;
    // Members initialise in declaration order, so dir exists before root asks it for a path, and
    // both keys exist before SetUp uses them.
    std::string root = dir.File("stores");
    TestKey rootKey = testsupport::NewTestKey();
    TestKey leafKey = testsupport::NewTestKey();
    TestCert rootCert{nullptr, &X509_free};
    TestCert leafCert{nullptr, &X509_free};
};

TEST_F(CertStore, OpenByLocationAndNameWithoutCase) {
    struct Case {
        std::uint32_t location;
        const char* name;
        std::string root;
        bool opens;
        std::uint32_t error;
    };
    // "MY" and "My" both open the folder my, so store names match without case; a missing store,
    // an empty name and a location folder lacking the store give file-not-found; a location with
    // no folder or a missing root gives path-not-found; 0x30000 is rejected as an invalid
    // parameter.
    const Case cases[] = {
        {store::kLocationLocalMachine, "MY", root, true, 0},
        {store::kLocationLocalMachine, "My", root, true, 0},
        {store::kLocationLocalMachine, "CA", root, false, store::kErrorFileNotFound},
        {store::kLocationLocalMachine, "", root, false, store::kErrorFileNotFound},
        {store::kLocationCurrentUser, "MY", root, false, store::kErrorFileNotFound},
        {store::kLocationServices, "MY", root, false, store::kErrorPathNotFound},
        {0x30000, "MY", root, false, store::kErrorInvalidParameter},
        {store::kLocationLocalMachine, "MY", dir.File("nowhere"), false, store::kErrorPathNotFound},
    };
    for (const Case& c : cases) {
        // Seeded with a value no case expects, so a success must itself set error to 0.
        std::uint32_t error = 12345;
        auto opened = store::OpenStore(c.location, c.name, error, c.root);
        EXPECT_EQ(opened != nullptr, c.opens) << c.location << " " << c.name;
        EXPECT_EQ(error, c.error) << c.location << " " << c.name;
    }
    // Without a root, from the setting; unset, nothing opens.
    ::unsetenv(store::kRootSetting);
    // The setting is cleared first so the environment cannot decide the result, and cleared again
    // at the end so no later test inherits it.
    std::uint32_t error = 0;
    EXPECT_EQ(store::OpenStore(store::kLocationLocalMachine, "MY", error), nullptr);
    EXPECT_EQ(error, store::kErrorPathNotFound);
    ::setenv(store::kRootSetting, root.c_str(), 1);
    EXPECT_NE(store::OpenStore(store::kLocationLocalMachine, "MY", error), nullptr);
    ::unsetenv(store::kRootSetting);
}

TEST_F(CertStore, CertificatesInPemOrDerWithTheirKeys) {
    // The leaf is PEM with its key in a file of the same base name, the root is DER with an
    // upper-case .CER extension, and the two other files are not certificates and must be skipped.
    testsupport::WriteCertificates(At("localmachine/my/b-leaf.pem"), {leafCert.get()});
    testsupport::WritePrivateKey(At("localmachine/my/b-leaf.key"), leafKey.get());
    {
        unsigned char* der = nullptr;
        const int length = i2d_X509(rootCert.get(), &der);
        testsupport::WriteFile(At("localmachine/my/a-root.CER"),
                               std::string(reinterpret_cast<char*>(der), length));
        OPENSSL_free(der);
    }
    testsupport::WriteFile(At("localmachine/my/notes.txt"), "not a certificate");
    testsupport::WriteFile(At("localmachine/my/broken.pem"), "-----BEGIN CERTIFICATE-----\nxx");
    std::uint32_t error = 0;
    auto opened = store::OpenStore(store::kLocationLocalMachine, "MY", error, root);
    ASSERT_NE(opened, nullptr);
    const auto& certificates = opened->Certificates();
    // Only the two certificates are listed, in the order the a- and b- names fix.
    ASSERT_EQ(certificates.size(), 2u);
    EXPECT_EQ(fs::path(certificates[0]->file).filename(), "a-root.CER");
    EXPECT_TRUE(certificates[0]->keyFile.empty());
    EXPECT_EQ(fs::path(certificates[1]->keyFile).filename(), "b-leaf.key");

    // The key comes out as PKCS#8 DER, in two calls.
    store::KeyProvider* provider = store::AcquireCertificatePrivateKey(*certificates[1]);
    ASSERT_NE(provider, nullptr);
    std::uint32_t size = 0;
    // A null buffer asks for the size only; a buffer one byte short must fail, and one of the
    // reported size must succeed.
    ASSERT_TRUE(store::ExportPkcs8(provider, nullptr, &size));
    std::vector<unsigned char> small(size - 1);
    std::uint32_t smallSize = size - 1;
    EXPECT_FALSE(store::ExportPkcs8(provider, small.data(), &smallSize));
    std::vector<unsigned char> der(size);
    ASSERT_TRUE(store::ExportPkcs8(provider, der.data(), &size));
    store::ReleaseKeyProvider(provider);
    const unsigned char* p = der.data();
    // The exported DER is parsed back and compared with the leaf's key, so the export must be that
    // key and not just well-formed bytes.
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_eq(key, leafKey.get()), 1);
    EVP_PKEY_free(key);
    // A certificate without a key file yields no provider.
    EXPECT_EQ(store::AcquireCertificatePrivateKey(*certificates[0]), nullptr);
}

TEST_F(CertStore, SimpleNamesInTwoCalls) {
    store::CertificateContext context;
    X509_NAME* name = X509_NAME_new();
    // With OpenSSL, set 0 starts a new RDN at the end and set -1 adds to the previous one, so both
    // OU values form one multi-valued part.
    auto add = [name](const char* field, const char* value, int set) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value), -1, -1, set);
    };
    add("C", "PT", 0);
    add("O", "Nexal", 0);
    add("OU", "Debug", 0);
    add("OU", "Tools", -1); // a second value of the same part
    add("CN", "caf\xC3\xA9", 0);
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    context.subjectName.assign(der, der + length);
    OPENSSL_free(der);
    X509_NAME_free(name);

    // Only the values appear, parts joined by ", " and values of one part by " + ", with the UTF-8
    // text kept as bytes.
    const std::string expected = "PT, Nexal, Debug + Tools, caf\xC3\xA9";
    const std::uint32_t size = store::NameToString(context, 0, nullptr, 0);
    // Called without a buffer it returns the size including the terminator.
    EXPECT_EQ(size, expected.size() + 1);
    std::vector<char> buffer(size);
    EXPECT_EQ(store::NameToString(context, 0, buffer.data(), size), size);
    EXPECT_EQ(std::string(buffer.data()), expected);
    char cut[5];
    // A five-byte buffer still reports 5 and holds the first four characters plus a terminator.
    EXPECT_EQ(store::NameToString(context, 0, cut, sizeof cut), 5u);
    EXPECT_STREQ(cut, "PT, ");
    // No issuer name: nothing to convert.
    EXPECT_EQ(store::NameToString(context, 1, nullptr, 0), 0u);
}

TEST_F(CertStore, ChainsByIssuerAcrossTheLocationsStores) {
    fs::create_directories(At("localmachine/Root"));
    // The root goes into the location's Root store, spelled with mixed case, and the leaf with its
    // key into my.
    testsupport::WriteCertificates(At("localmachine/Root/root.pem"), {rootCert.get()});
    testsupport::WriteCertificates(At("localmachine/my/leaf.pem"), {leafCert.get()});
    testsupport::WritePrivateKey(At("localmachine/my/leaf.key"), leafKey.get());
    // Issued by the same root, without a key: no chain of its own.
    TestKey otherKey = testsupport::NewTestKey();
    CertificateSpec spec;
    spec.commonName = "keyless";
    spec.issuer = rootCert.get();
    spec.issuerKey = rootKey.get();
    TestCert keyless = testsupport::MakeTestCertificate(otherKey.get(), spec);
    testsupport::WriteCertificates(At("localmachine/my/keyless.pem"), {keyless.get()});

    std::uint32_t error = 0;
    auto opened = store::OpenStore(store::kLocationLocalMachine, "MY", error, root);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->Certificates().size(), 2u);
    // Index 1 is taken as leaf.pem, after keyless.pem; its issuer name is the root's subject.
    const std::vector<unsigned char> rootName = opened->Certificates()[1]->issuerName;
    const auto found = store::FindChainsByIssuer(*opened, rootName);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_EQ(found[0].chains.size(), 1u);
    const store::SimpleChain& chain = found[0].chains[0];
    // The single chain runs from the leaf up to the root found in the Root store of the same
    // location.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(fs::path(chain[0]->file).filename(), "leaf.pem");
    EXPECT_EQ(fs::path(chain[1]->file).filename(), "root.pem");
    // An issuer nobody in the chains has.
    EXPECT_TRUE(store::FindChainsByIssuer(*opened, opened->Certificates()[1]->subjectName).empty());
}

} // namespace
