// The system key pair: the one built in, and the one a deployment names in its setting.
#include "key_store_fixture.h"
#include "lib_comm_toolchains/system_key.h"
#include "platform/settings.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

namespace {

using sectest::LogCapture;
using sectest::ScopedEnv;
using sectest::TempHome;
using testsupport::ReadFile;

// Lower-case hex, two characters per byte. The three-byte buffer leaves room for the terminator
// that snprintf writes.
std::string Hex(const unsigned char* bytes, std::size_t n) {
    std::string text;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

// Both DER halves must parse, be 2048 bits, and belong to one key (EVP_PKEY_eq gives 1 when their
// public parts match). The SHA-256 of the public DER is compared with a fixed value, so any change
// to the built-in bytes fails the test.
TEST(SystemKeyTest, BuiltInPairIsOneRsa2048PairWithTheDocumentedFingerprint) {
    secmgr::EvpPkeyPtr privateHalf = secmgr::ParseRsaPrivateKeyDer(
        secmgr::kSystemPrivateKeyDer, sizeof secmgr::kSystemPrivateKeyDer);
    secmgr::EvpPkeyPtr publicHalf = secmgr::ParseRsaPublicKeyDer(
        secmgr::kSystemPublicKeyDer, sizeof secmgr::kSystemPublicKeyDer);
    ASSERT_TRUE(privateHalf);
    ASSERT_TRUE(publicHalf);
    EXPECT_EQ(EVP_PKEY_get_bits(privateHalf.get()), 2048);
    EXPECT_EQ(EVP_PKEY_eq(privateHalf.get(), publicHalf.get()), 1);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(secmgr::kSystemPublicKeyDer, sizeof secmgr::kSystemPublicKeyDer, digest);
    EXPECT_EQ(Hex(digest, sizeof digest),
              "2c71dc5173226f0b23575616a5dbca466cae53fc3194a4d24cab479a477c95bd");
}

TEST(SystemKeyTest, DerParsersRefuseTrailingBytesAndOtherKeys) {
    std::string der(reinterpret_cast<const char*>(secmgr::kSystemPublicKeyDer),
                    sizeof secmgr::kSystemPublicKeyDer);
    // A single zero byte after otherwise valid DER must make the parse fail rather than be
    // ignored.
    der.push_back('\0');
    EXPECT_FALSE(secmgr::ParseRsaPublicKeyDer(reinterpret_cast<const unsigned char*>(der.data()),
                                              der.size()));
    // A length of 100 cuts the DER short.
    EXPECT_FALSE(secmgr::ParseRsaPublicKeyDer(secmgr::kSystemPublicKeyDer, 100));
    // Public-key DER must not be accepted as a private key.
    EXPECT_FALSE(secmgr::ParseRsaPrivateKeyDer(secmgr::kSystemPublicKeyDer,
                                               sizeof secmgr::kSystemPublicKeyDer));
}

// Writes a PEM private key; a non-empty pass phrase encrypts it.
std::string WritePem(const testsupport::TempDir& dir, const char* name, EVP_PKEY* key,
                     const char* passPhrase = "") {
    const std::string path = dir.File(name);
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool encrypt = *passPhrase != '\0';
    // With a null cipher no encryption is applied; with AES-256-CBC, the phrase and its length
    // protect the written key.
    PEM_write_PrivateKey(file, key, encrypt ? EVP_aes_256_cbc() : nullptr,
                         reinterpret_cast<const unsigned char*>(passPhrase),
                         int(std::char_traits<char>::length(passPhrase)), nullptr, nullptr);
    std::fclose(file);
    return path;
}

// A folder written under one system pair opens only with that pair.
TEST(SystemKeyTest, SettingNamesTheDeploymentsOwnPair) {
    testsupport::TempDir keys;
    // A newly generated 2048-bit pair, written to a PEM file, is the deployment's own pair named
    // by the setting.
    secmgr::EvpPkeyPtr own(EVP_RSA_gen(2048));
    const std::string pem = WritePem(keys, "own.pem", own.get());
    TempHome home;
    std::string token;
    {
        // The setting is scoped to this block, so the home's key store is created under the named
        // pair.
        ScopedEnv setting(platform::kSystemKeyFileSetting, pem);
        LogCapture log;
        SecurityManager& manager = sectest::Start();
        EXPECT_TRUE(log.Has("System key pair from " + pem + ".")) << log.Text();
        // This token is kept, to be checked later by a manager started without the setting.
        token = sectest::MintToken(manager);
    }
    // lsKey.bin is sealed for the named pair, not for the built-in one.
    const std::string sealed = ReadFile(home.KeyFile("lsKey.bin"));
    // The sealed file is one 256-byte block, the size a 2048-bit RSA operation yields.
    ASSERT_EQ(sealed.size(), 256u);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(own.get(), nullptr);
    unsigned char plain[256];
    std::size_t length = sizeof plain;
    ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
    // Only OAEP padding is set, leaving OpenSSL's default SHA-1 for both digests, which matches
    // the padding the manager writes.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING), 1);
    EXPECT_EQ(EVP_PKEY_decrypt(ctx, plain, &length,
                               reinterpret_cast<const unsigned char*>(sealed.data()),
                               sealed.size()),
              1);
    // The sealed content is 32 bytes long.
    EXPECT_EQ(length, 32u);
    EVP_PKEY_CTX_free(ctx);
    {
        ScopedEnv setting(platform::kSystemKeyFileSetting, pem);
        LogCapture log;
        SecurityManager& again = sectest::Start();
        // A second start with the same setting reopens the existing store and logs no failure.
        EXPECT_FALSE(log.Has("Failed")) << log.Text();
        EXPECT_TRUE(sectest::Authentic(again, sectest::MintToken(again)));
    }
    {
        // nullopt removes the setting, so the built-in pair is used. That pair cannot open
        // lsKey.bin and the user keys fail to load, yet the token minted earlier still verifies.
        ScopedEnv setting(platform::kSystemKeyFileSetting, std::nullopt);
        LogCapture log;
        SecurityManager& builtIn = sectest::Start();
        EXPECT_TRUE(log.Has("lsKey.bin is damaged")) << log.Text();
        EXPECT_TRUE(log.Has("Failed to load user keys (0/1)."));
        EXPECT_TRUE(sectest::Authentic(builtIn, token));
    }
}

TEST(SystemKeyTest, UnusableSettingLeavesTheKeyFolderAlone) {
    testsupport::TempDir keys;
    // The 1024-bit key is a valid RSA key of the wrong size. The 2048-bit key is unusable only
    // because it is written with a pass phrase.
    secmgr::EvpPkeyPtr small(EVP_RSA_gen(1024));
    secmgr::EvpPkeyPtr right(EVP_RSA_gen(2048));
    testsupport::WriteFile(keys.File("text.pem"), "not a key\n");
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing file", keys.File("none.pem")},
        {"not a key", keys.File("text.pem")},
        {"1024-bit key", WritePem(keys, "small.pem", small.get())},
        // Must not stop to ask for the pass phrase on a terminal.
        {"encrypted key", WritePem(keys, "locked.pem", right.get(), "secret")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new home, so the emptiness check below sees only what this start
        // created.
        TempHome home;
        {
            ScopedEnv setting(platform::kSystemKeyFileSetting, c.path);
            LogCapture log;
            sectest::Start();
            EXPECT_TRUE(log.Has("Could not load the system key pair from " + c.path + "."))
                << log.Text();
            // Nothing at all is written to the key folder when the named pair cannot be loaded.
            EXPECT_EQ(sectest::Listing(home.KeyFolder()), "");
        }
        // An existing store is neither rewritten nor thrown away, and still checks tokens.
        SecurityManager& good = sectest::Start();
        const std::string token = sectest::MintToken(good);
        const std::string prv = ReadFile(home.KeyFile("prv.bin"));
        const std::string lsKey = ReadFile(home.KeyFile("lsKey.bin"));
        ScopedEnv setting(platform::kSystemKeyFileSetting, c.path);
        SecurityManager& misconfigured = sectest::Start();
        EXPECT_EQ(ReadFile(home.KeyFile("prv.bin")), prv);
        EXPECT_EQ(ReadFile(home.KeyFile("lsKey.bin")), lsKey);
        // Tokens from that store still verify under the misconfigured start.
        EXPECT_TRUE(sectest::Authentic(misconfigured, token));
    }
}

TEST(SettingsTest, TlsPassPhraseDefaultsToTheBuiltInValue) {
    const struct {
        std::optional<std::string> value;
        const char* phrase;
    } cases[] = {{std::nullopt, "lobu"}, {"", "lobu"}, {"other phrase", "other phrase"}};
    for (const auto& c : cases) {
        ScopedEnv setting(platform::kTlsPassPhraseSetting, c.value);
        EXPECT_EQ(platform::TlsPassPhrase(), c.phrase);
    }
}

} // namespace
