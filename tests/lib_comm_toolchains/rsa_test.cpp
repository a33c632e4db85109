// Signatures and RSA-OAEP with the two key pairs of a freshly started security manager.
#include "key_store_fixture.h"
#include "lib_comm_toolchains/security_manager.h"
#include "lib_comm_toolchains/system_key.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace {

using Bytes = std::vector<unsigned char>;
using sectest::TempHome;

// Deterministic test bytes where i*31+5 wraps modulo 256; for example, indexes 0, 1 and 2 give 5,
// 36 and 67.
Bytes Filled(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i * 31 + 5);
    return bytes;
}

// Rethrows the captured exception to read its message. Only runtime_error is caught, so an
// exception of any other type propagates out of the test.
std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

class RsaTest : public ::testing::Test {
protected:
    // home_ is constructed with the fixture, before SetUp runs, so the manager is always started
    // on this test's own temporary home.
    void SetUp() override { manager_ = &sectest::Start(); }
    TempHome home_;
    SecurityManager* manager_ = nullptr;
};

TEST_F(RsaTest, SignatureVerifiesAndAnyChangedByteBreaksIt) {
    const std::string text = "payload:login|extra";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string signature;
    ASSERT_TRUE(manager_->Sign(bytes, text.size(), signature));
    // The exact text length is pinned, so a change of key size or of the signature's text form
    // fails here.
    EXPECT_EQ(signature.size(), 344u);

    bool matches = false;
    EXPECT_TRUE(manager_->Verify(bytes, text.size(), signature.c_str(), matches));
    EXPECT_TRUE(matches);

    std::string changed = text;
    // Flipping the low bit of one character is the smallest possible change; Verify still succeeds
    // as a call but must report no match.
    changed[3] ^= 1;
    EXPECT_TRUE(manager_->Verify(reinterpret_cast<const unsigned char*>(changed.data()),
                                 changed.size(), signature.c_str(), matches));
    EXPECT_FALSE(matches);

    // Malformed text, a truncated signature and an empty one. matches is reset to true each time,
    // so a Verify that left it untouched would fail the expectation. Only matches is checked, not
    // the call's result.
    for (const std::string& bad : {std::string("!!!"), signature.substr(0, 340), std::string()}) {
        matches = true;
        manager_->Verify(bytes, text.size(), bad.c_str(), matches);
        EXPECT_FALSE(matches) << bad;
    }
}

TEST_F(RsaTest, SignatureOfAnotherKeyStoreDoesNotMatch) {
    const std::string text = "payload";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string foreign;
    {
        TempHome other;
        // The inner TempHome gives this Start a key store of its own; once the block ends, the
        // next Start works on the fixture's home again.
        ASSERT_TRUE(sectest::Start().Sign(bytes, text.size(), foreign));
    }
    SecurityManager& mine = sectest::Start();
    bool matches = true;
    // The call itself succeeds, and only matches reveals that the signature came from another
    // store.
    EXPECT_TRUE(mine.Verify(bytes, text.size(), foreign.c_str(), matches));
    EXPECT_FALSE(matches);
}

// Both pairs run through the same loop via member-function pointers. Each entry also names the
// other pair's decrypt, which shows that the two keys really differ.
TEST_F(RsaTest, OaepTakes214BytesAndRefuses215WithBothPairs) {
    using Encrypt =
        int (SecurityManager::*)(const unsigned char*, std::size_t, unsigned char*) const;
    using Decrypt = int (SecurityManager::*)(const unsigned char*, std::size_t, unsigned char*,
                                             std::size_t) const;
    const struct {
        const char* pair;
        Encrypt encrypt;
        Decrypt decrypt;
        Decrypt otherDecrypt;
    } pairs[] = {
        {"user", &SecurityManager::UserRsaEncrypt, &SecurityManager::UserRsaDecrypt,
         &SecurityManager::LsRsaDecrypt},
        {"system", &SecurityManager::LsRsaEncrypt, &SecurityManager::LsRsaDecrypt,
         &SecurityManager::UserRsaDecrypt},
    };
    for (const auto& p : pairs) {
        // The sizes are 0, 32 and the maximum. For OAEP with SHA-1 on a 256-byte modulus, the
        // limit is 256 − 2·20 − 2 = 214 bytes.
        for (std::size_t n : {std::size_t(0), std::size_t(32), std::size_t(214)}) {
            const Bytes plain = Filled(n);
            unsigned char sealed[256];
            // The output is always a single 256-byte block, whatever the plaintext length.
            ASSERT_EQ((manager_->*p.encrypt)(plain.data(), n, sealed), 256) << p.pair;
            Bytes back(256);
            // Decrypt returns the recovered plaintext length, which here is n.
            ASSERT_EQ((manager_->*p.decrypt)(sealed, 256, back.data(), back.size()), int(n));
            EXPECT_EQ(Bytes(back.begin(), back.begin() + long(n)), plain);
            // The other pair cannot read it; a too small buffer is refused, not overrun.
            EXPECT_EQ((manager_->*p.otherDecrypt)(sealed, 256, back.data(), back.size()), -1);
            if (n > 0) {
                // A buffer one byte short, for example 213 bytes when n is 214, must give -1.
                Bytes small(n - 1);
                EXPECT_EQ((manager_->*p.decrypt)(sealed, 256, small.data(), small.size()), -1);
            }
            Bytes damaged(sealed, sealed + 256);
            // Changing one bit inside the block must fail the OAEP check.
            damaged[100] ^= 0x40;
            EXPECT_EQ((manager_->*p.decrypt)(damaged.data(), 256, back.data(), back.size()), -1);
            Bytes longer(sealed, sealed + 256);
            // A 257-byte input is refused even though its first 256 bytes form a valid block.
            longer.push_back(0);
            EXPECT_EQ((manager_->*p.decrypt)(longer.data(), 257, back.data(), back.size()), -1);
        }
        // 215 is one byte past the limit. Encrypt reports this by throwing a runtime_error, not by
        // returning a code.
        const Bytes tooLong = Filled(215);
        unsigned char sealed[256];
        std::exception_ptr error;
        try {
            (manager_->*p.encrypt)(tooLong.data(), tooLong.size(), sealed);
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << p.pair;
        EXPECT_EQ(MessageOf(error), "Data to be encrypted must be 214 byte or less.");
    }
}

// The padding is OAEP with SHA-1 and MGF1-SHA-1, as other holders of the system pair write it.
TEST_F(RsaTest, SystemPairReadsOaepMadeElsewhere) {
    // d2i_PublicKey advances the pointer it is given, so it gets this copy rather than the array
    // itself.
    const unsigned char* p = secmgr::kSystemPublicKeyDer;
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, sizeof secmgr::kSystemPublicKeyDer);
    ASSERT_NE(key, nullptr);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    const Bytes plain = Filled(32);
    unsigned char sealed[256];
    std::size_t length = sizeof sealed;
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
    // Padding and both digests are set explicitly, so the block is built independently of the
    // manager's own encrypt path.
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()), 1);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx, sealed, &length, plain.data(), plain.size()), 1);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);

    Bytes back(256);
    // The block was sealed with the built-in public key, so only the system pair's decrypt should
    // open it.
    ASSERT_EQ(manager_->LsRsaDecrypt(sealed, length, back.data(), back.size()), 32);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 32), plain);
}

} // namespace
