// The key folder on disk: first start, restart, and each missing, damaged or unwritable file.
#include "key_store_fixture.h"
#include "lib_comm_toolchains/security_manager.h"
#include "lib_comm_toolchains/system_key.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <sys/resource.h>

namespace {

using sectest::LogCapture;
using sectest::TempHome;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Sorted as Listing returns them, so it compares directly with a full key folder.
const char kAllFiles[] = "lsKey.bin prv.bin pub.bin userKey.bin";

// RSA-OAEP of the bytes under a PKCS#1 DER public key, made without the security manager.
std::string Seal(const std::string& publicDer, const std::string& plain) {
    const auto* p = reinterpret_cast<const unsigned char*>(publicDer.data());
    // d2i_PublicKey with EVP_PKEY_RSA reads a PKCS#1 RSAPublicKey, not a SubjectPublicKeyInfo.
    EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, long(publicDer.size()));
    if (key == nullptr) throw std::runtime_error("bad public key");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    unsigned char out[256];
    // EVP_PKEY_encrypt reads length as the room in out and overwrites it with the sealed size; a
    // key whose output exceeds 256 bytes makes the call fail and this throw.
    std::size_t length = sizeof out;
    const bool ok =
        EVP_PKEY_encrypt_init(ctx) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_encrypt(ctx, out, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                         plain.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    if (!ok) throw std::runtime_error("OAEP failed");
    return std::string(reinterpret_cast<const char*>(out), length);
}

std::string SystemPublicDer() {
    // sizeof on the array gives its byte count, so the whole built-in key is copied, zero bytes
    // included.
    return std::string(reinterpret_cast<const char*>(secmgr::kSystemPublicKeyDer),
                       sizeof secmgr::kSystemPublicKeyDer);
}

std::string LoginInfo(const SecurityManager& manager, const std::string& password) {
    std::string login;
    manager.EncodeLoginInfo("a", "b", password, login);
    return login;
}

std::string PasswordOf(const SecurityManager& manager, const std::string& login) {
    bool current = false;
    std::string first, second, password;
    // The current flag is read and dropped; only the recovered password matters to the tests.
    manager.DecodeLoginInfo(current, login, first, second, password);
    return password;
}

bool CanSign(const SecurityManager& manager) {
    // A std::runtime_error while minting is taken to mean the manager cannot sign.
    try {
        sectest::MintToken(manager);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

TEST(KeyStoreTest, FirstStartCreatesAPrivateFolderWithFourFilesOfTheirSizes) {
    TempHome home;
    LogCapture log;
    sectest::Start();
    // The folder holds exactly the four files, private to the owner, and each file below must be
    // owner-only as well.
    EXPECT_EQ(sectest::Listing(home.KeyFolder()), kAllFiles);
    EXPECT_EQ(sectest::Mode(home.KeyFolder()), 0700u);
    const struct {
        const char* name;
        std::size_t size;
    } files[] = {{"lsKey.bin", 256}, {"pub.bin", 270}, {"prv.bin", 1216}, {"userKey.bin", 256}};
    for (const auto& f : files) {
        EXPECT_EQ(ReadFile(home.KeyFile(f.name)).size(), f.size) << f.name;
        EXPECT_EQ(sectest::Mode(home.KeyFile(f.name)), 0600u) << f.name;
    }
    EXPECT_TRUE(log.Has("lsRsaInit"));
    EXPECT_TRUE(log.Has("userRsaInit"));
    EXPECT_FALSE(log.Has("Failed")) << log.Text();
}

TEST(KeyStoreTest, SecondStartReloadsTheSameKeysAndWritesNothing) {
    TempHome home;
    SecurityManager& first = sectest::Start();
    const std::string token = sectest::MintToken(first);
    const std::string login = LoginInfo(first, "pa55");
    std::vector<std::string> before;
    for (const char* name : {"lsKey.bin", "pub.bin", "prv.bin", "userKey.bin"})
        before.push_back(ReadFile(home.KeyFile(name)));

    // The capture starts after the first start, so only the second start's lines are searched.
    LogCapture log;
    SecurityManager& second = sectest::Start();
    std::vector<std::string> after;
    for (const char* name : {"lsKey.bin", "pub.bin", "prv.bin", "userKey.bin"})
        after.push_back(ReadFile(home.KeyFile(name)));
    // Byte-identical files show the restart wrote nothing; the token and password from the first
    // start then prove the same keys were reloaded.
    EXPECT_EQ(after, before);
    EXPECT_TRUE(sectest::Authentic(second, token));
    EXPECT_EQ(PasswordOf(second, login), "pa55");
    EXPECT_TRUE(sectest::Authentic(second, sectest::MintToken(second)));
    for (const char* line :
         {"Loading user prv key.", "Loading user pub key.", "Loading user symm key."})
        EXPECT_TRUE(log.Has(line)) << line;
    EXPECT_FALSE(log.Has("Failed")) << log.Text();
    EXPECT_FALSE(log.Has("damaged")) << log.Text();
}

// What a start makes of a damaged folder, seen from outside.
enum class Outcome {
    NewPair,     // a new user pair, and a new userKey.bin for it
    NewUserKey,  // the pair stays, userKey.bin is made again
    PrivateLost, // only the public half loads: tokens verify, nothing can be signed
    PublicLost,  // only the private half loads: tokens no longer verify
};

struct Expected {
    bool pairReplaced;
    bool oldTokenAuthentic;
    bool canSign;
    bool userKeyReplaced;
    // A password sealed after this start opens after the next one.
    bool loginSurvivesRestart;
};

// For example, PrivateLost gives {false, true, false, false, false}: pub.bin unchanged, the old
// token verifies, signing fails, userKey.bin untouched, and a password sealed now does not open
// after a restart.
Expected ExpectedOf(Outcome outcome) {
    switch (outcome) {
    case Outcome::NewPair:
        return {true, false, true, true, true};
    case Outcome::NewUserKey:
        return {false, true, true, true, true};
    case Outcome::PrivateLost:
        return {false, true, false, false, false};
    case Outcome::PublicLost:
        return {false, false, true, false, false};
    }
    // Reached only for a value outside the enumerators; it expects nothing to change and nothing
    // to work.
    return {};
}

struct DamageCase {
    const char* what;
    // Called after the first start has written a full store, with the same TempHome.
    std::function<void(const TempHome&)> damage;
    Outcome outcome;
    // Every line must appear in the second start's log; an empty list checks none.
    std::vector<const char*> logLines;
};

TEST(KeyStoreTest, EachMissingOrDamagedFileIsHandled) {
    const auto remove = [](const char* name) {
        return [name](const TempHome& home) { std::filesystem::remove(home.KeyFile(name)); };
    };
    const auto replace = [](const char* name, std::string bytes) {
        return [name, bytes](const TempHome& home) { WriteFile(home.KeyFile(name), bytes); };
    };
    // Sealed with the right public key, but holding plainLength bytes where a key has 32.
    const auto forge = [](const char* name, bool system, std::size_t plainLength) {
        return [=](const TempHome& home) {
            const std::string publicDer =
                system ? SystemPublicDer() : ReadFile(home.KeyFile("pub.bin"));
            WriteFile(home.KeyFile(name), Seal(publicDer, std::string(plainLength, 'k')));
        };
    };
    const DamageCase cases[] = {
        {"prv.bin missing", remove("prv.bin"), Outcome::NewPair, {}},
        {"pub.bin missing", remove("pub.bin"), Outcome::NewPair, {}},
        {"prv.bin of 17 bytes",
         replace("prv.bin", std::string(17, 'x')),
         Outcome::PrivateLost,
         {"Could not decrypt final.", "Failed to load user keys (0/1).",
          "Failed to load user symm key."}},
        {"prv.bin of garbage",
         replace("prv.bin", std::string(1216, 'x')),
         Outcome::PrivateLost,
         {"Failed to load user keys (0/1)."}},
        {"pub.bin not a key",
         replace("pub.bin", std::string(270, 'x')),
         Outcome::PublicLost,
         {"Failed to load user keys (1/0)."}},
        // A new system symmetric key: the old prv.bin no longer opens.
        {"lsKey.bin missing",
         remove("lsKey.bin"),
         Outcome::PrivateLost,
         {"Failed to load user keys (0/1)."}},
        {"lsKey.bin forged too long",
         forge("lsKey.bin", true, 214),
         Outcome::PrivateLost,
         {"lsKey.bin is damaged", "Failed to load user keys (0/1)."}},
        {"lsKey.bin forged too short",
         forge("lsKey.bin", true, 31),
         Outcome::PrivateLost,
         {"lsKey.bin is damaged", "Failed to load user keys (0/1)."}},
        {"lsKey.bin cut",
         replace("lsKey.bin", std::string(10, 'x')),
         Outcome::PrivateLost,
         {"lsKey.bin is damaged"}},
        {"userKey.bin missing", remove("userKey.bin"), Outcome::NewUserKey, {}},
        {"userKey.bin forged too long",
         forge("userKey.bin", false, 214),
         Outcome::NewUserKey,
         {"userKey.bin is damaged"}},
        {"userKey.bin of garbage",
         replace("userKey.bin", std::string(256, 'u')),
         Outcome::NewUserKey,
         {"userKey.bin is damaged"}},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Expected expected = ExpectedOf(c.outcome);
        // A fresh HOME per case, so no damage carries over to the next.
        TempHome home;
        SecurityManager& first = sectest::Start();
        const std::string oldToken = sectest::MintToken(first);
        c.damage(home);
        // Snapshots taken after the damage, so a later difference means the second start rewrote
        // the file.
        const std::string damagedPub = ReadFile(home.KeyFile("pub.bin"));
        const std::string damagedUserKey = ReadFile(home.KeyFile("userKey.bin"));

        std::string login;
        {
            LogCapture log;
            SecurityManager& second = sectest::Start();
            for (const char* line : c.logLines)
                EXPECT_TRUE(log.Has(line)) << line << "\n" << log.Text();
            EXPECT_EQ(ReadFile(home.KeyFile("pub.bin")) != damagedPub, expected.pairReplaced);
            EXPECT_EQ(sectest::Authentic(second, oldToken), expected.oldTokenAuthentic);
            EXPECT_EQ(CanSign(second), expected.canSign);
            EXPECT_EQ(ReadFile(home.KeyFile("userKey.bin")) != damagedUserKey,
                      expected.userKeyReplaced);
            // Sealing a password here may write userKey.bin, so its size is checked only after
            // that.
            if (expected.loginSurvivesRestart) {
                login = LoginInfo(second, "after");
                EXPECT_EQ(ReadFile(home.KeyFile("userKey.bin")).size(), 256u);
            }
            // Every case ends with all four files present again, whatever was removed or replaced.
            EXPECT_EQ(sectest::Listing(home.KeyFolder()), kAllFiles);
        }
        if (expected.loginSurvivesRestart) {
            LogCapture log;
            // The third start must open the password sealed by the second and sign and verify
            // without logging any failure.
            SecurityManager& third = sectest::Start();
            EXPECT_EQ(PasswordOf(third, login), "after");
            EXPECT_TRUE(sectest::Authentic(third, sectest::MintToken(third)));
            EXPECT_FALSE(log.Has("Failed")) << log.Text();
            EXPECT_FALSE(log.Has("damaged")) << log.Text();
        }
    }
}

TEST(KeyStoreTest, UnwritableKeyFileIsReported) {
    TempHome home;
    sectest::Start();
    std::filesystem::remove(home.KeyFile("userKey.bin"));
    // A folder under the file's name makes writing it fail while the rest of the store is usable.
    std::filesystem::create_directory(home.KeyFile("userKey.bin"));
    LogCapture log;
    SecurityManager& manager = sectest::Start();
    EXPECT_TRUE(log.Has("Failed to write key file " + home.KeyFile("userKey.bin") + "."))
        << log.Text();
    // The key still serves this run.
    EXPECT_EQ(PasswordOf(manager, LoginInfo(manager, "pw")), "pw");
}

[[noreturn]] void StartAndExit(rlim_t limit) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    InitSecurityManager();
    // _Exit skips exit handlers and destructors in the child; exit code 0 shows
    // InitSecurityManager returned without crashing.
    std::_Exit(0);
}

// Runs one start in a child whose files may not grow past limit bytes, as on a full disk.
void StartWithFileSizeLimit(rlim_t limit) {
    // The empty pattern accepts any stderr; only the exit code is checked.
    EXPECT_EXIT(StartAndExit(limit), ::testing::ExitedWithCode(0), "");
}

TEST(KeyStoreDeathTest, FailedWritesLeaveNoFileThatCannotBeRead) {
    const struct {
        const char* what;
        bool existingStore;
        rlim_t limit;
        // The names left in the key folder after the limited start, as Listing gives them.
        const char* left;
    } cases[] = {
        {"nothing fits", false, 100, ""},
        {"lsKey.bin fits, prv.bin does not", false, 300, "lsKey.bin"},
        // The pair is made again; the old userKey.bin would not open with it and must go.
        {"new pair after prv.bin went missing", true, 300, "lsKey.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        if (c.existingStore) {
            // A full store first, then prv.bin removed, so the limited start must make a new pair.
            sectest::Start();
            std::filesystem::remove(home.KeyFile("prv.bin"));
        }
        StartWithFileSizeLimit(c.limit);
        EXPECT_EQ(sectest::Listing(home.KeyFolder()), c.left);

        // Once the disk has room again the store is made whole and stays so.
        SecurityManager& next = sectest::Start();
        EXPECT_EQ(sectest::Listing(home.KeyFolder()), kAllFiles);
        const std::string token = sectest::MintToken(next);
        const std::string login = LoginInfo(next, "pw");
        LogCapture log;
        SecurityManager& after = sectest::Start();
        EXPECT_TRUE(sectest::Authentic(after, token));
        EXPECT_EQ(PasswordOf(after, login), "pw");
        EXPECT_FALSE(log.Has("Failed")) << log.Text();
    }
}

TEST(KeyStoreTest, KeyFilesGoToTheHomeFolderWhenTheKeyFolderCannotBeMade) {
    TempHome home;
    // A regular file at the key folder's path stops the folder being made.
    WriteFile(home.KeyFolder(), "a file where the folder should be");
    SecurityManager& manager = sectest::Start();
    // Home lists the blocking file followed by the four key files written beside it.
    EXPECT_EQ(sectest::Listing(home.Path()), std::string(".durizev ") + kAllFiles);
    EXPECT_EQ(sectest::Mode(home.Path() + "/prv.bin"), 0600u);
    EXPECT_TRUE(sectest::Authentic(manager, sectest::MintToken(manager)));
}

TEST(KeyStoreTest, RewrittenKeyFileIsPrivateEvenWhenTheOldOneWasNot) {
    TempHome home;
    sectest::Start();
    WriteFile(home.KeyFile("userKey.bin"), "damaged");
    // A world-readable damaged file checks that the rewrite sets 0600 itself rather than keeping
    // the old mode.
    std::filesystem::permissions(home.KeyFile("userKey.bin"), std::filesystem::perms(0644));
    sectest::Start();
    EXPECT_EQ(ReadFile(home.KeyFile("userKey.bin")).size(), 256u);
    EXPECT_EQ(sectest::Mode(home.KeyFile("userKey.bin")), 0600u);
}

TEST(KeyStoreTest, CheckRsaInitLogsTheSentence) {
    TempHome home;
    SecurityManager& manager = sectest::Start();
    LogCapture log;
    // Called after the capture starts, so only this call's lines are searched.
    manager.checkRsaInit();
    EXPECT_TRUE(log.Has("done b64msg symmEncrypt (80)")) << log.Text();
    EXPECT_TRUE(log.Has("done b64msg symmDecrypt (52)"));
    EXPECT_TRUE(log.Has("checkRsaInit: the brown fox jumps over the lazy dog"));
}

} // namespace
