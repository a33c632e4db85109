// The PKCS#11 front over a library of the test's own, which shows it slots and tokens that a
// software token cannot have: no token, no login, no user PIN, read-only.
#include "lib_ssl/pkcs11.h"
#include "support/pkcs11_lines.h"
#include "support/test_certs.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using testsupport::Pkcs11Lines;
using Bytes = std::vector<unsigned char>;

// A token as the FakeLibrary presents it. Its flags default to an initialized, writable token that
// needs a login and has a user PIN set.
struct FakeToken {
    std::string label;
    // These flags are copied into the PKCS11_TOKEN on every slot enumeration, so changing them
    // takes effect at the next one.
    unsigned char initialized = 1, userPinSet = 1, loginRequired = 1, readOnly = 0;
    struct Object {
        std::string label;
        Bytes id;
        std::shared_ptr<EVP_PKEY> key;
    };
    // Certificates reuse Object, but only their label and id reach the front; their key is never
    // handed out.
    std::vector<Object> keys;
    std::vector<Object> certificates;
    // Objects that appear from the second enumeration on.
    std::vector<Object> laterKeys;
};

// Implements Pkcs11Library over FakeToken values that SetUp installs with Pkcs11SetLibrary. Every
// slot enumeration rebuilds the slot, token, key and certificate arrays from those values. The
// public counters let tests check how often the front loads, enumerates, releases and logs in.
class FakeLibrary : public Pkcs11Library {
public:
    // A slot with a token (null: an empty slot).
    void AddSlot(const std::string& description, std::unique_ptr<FakeToken> token) {
        descriptions_.push_back(description);
        tokens_.push_back(std::move(token));
    }
    // Lets a test compare returned keys against the EVP_PKEY it owns. It gives null for an empty
    // slot, and the index must be in range.
    FakeToken* Token(std::size_t slot) { return tokens_[slot].get(); }

    // A single context owned by the library object, which is why FreeContext has nothing to
    // release.
    PKCS11_CTX* NewContext() override { return &context_; }
    // Counts each load attempt; loadFails turns it into a -1 result.
    int Load(PKCS11_CTX*, const char*) override {
        ++loads;
        return loadFails ? -1 : 0;
    }
    void Unload(PKCS11_CTX*) override { ++unloads; }
    void FreeContext(PKCS11_CTX*) override {}
    // Each call rebuilds everything, so pointers handed out by an earlier enumeration are
    // replaced. No slots gives a null array with count 0.
    int EnumerateSlots(PKCS11_CTX*, PKCS11_SLOT** slots, unsigned* count) override {
        ++slotEnumerations;
        Build();
        *slots = slots_.empty() ? nullptr : slots_.data();
        *count = static_cast<unsigned>(slots_.size());
        return 0;
    }
    void ReleaseSlots(PKCS11_CTX*, PKCS11_SLOT*, unsigned) override { ++releases; }
    // Only "1234" logs in. lastPin records the PIN passed, "(null)" for a null one, so tests can
    // see which PIN the front tried.
    int Login(PKCS11_SLOT*, const char* pin) override {
        ++logins;
        lastPin = pin != nullptr ? pin : "(null)";
        return lastPin == "1234" ? 0 : -1;
    }
    // Counts per token record. From the second enumeration on, the token's later keys are moved
    // into its keys once, so a retry finds keys the first lookup could not.
    int EnumerateKeys(PKCS11_TOKEN* token, PKCS11_KEY** keys, unsigned* count) override {
        Records& r = RecordsOf(token);
        if (++r.keyEnumerations > 1 && !r.source->laterKeys.empty()) {
            r.source->keys.insert(r.source->keys.end(), r.source->laterKeys.begin(),
                                  r.source->laterKeys.end());
            r.source->laterKeys.clear();
            // The insert may reallocate the keys vector, which would leave the old PKCS11_KEY
            // pointers dangling, so the array is refilled.
            FillKeys(r);
        }
        *keys = r.keys.empty() ? nullptr : r.keys.data();
        *count = static_cast<unsigned>(r.keys.size());
        return 0;
    }
    // Certificates never change after Build, so no refill is needed here.
    int EnumerateCertificates(PKCS11_TOKEN* token, PKCS11_CERT** certificates,
                              unsigned* count) override {
        Records& r = RecordsOf(token);
        *certificates = r.certificates.empty() ? nullptr : r.certificates.data();
        *count = static_cast<unsigned>(r.certificates.size());
        return 0;
    }
    // _private points back at the Object that FillKeys recorded. The reference count is raised so
    // the caller's EVP_PKEY_free leaves the key alive for the token's shared_ptr. Returning the
    // stored pointer lets tests compare keys by identity.
    EVP_PKEY* PrivateKey(PKCS11_KEY* key) override {
        auto* object = static_cast<FakeToken::Object*>(key->_private);
        EVP_PKEY_up_ref(object->key.get());
        return object->key.get();
    }

    bool loadFails = false;
    int loads = 0, unloads = 0, slotEnumerations = 0, releases = 0, logins = 0;
    std::string lastPin;

private:
    // Per-token data for one enumeration. The address of token is what the front passes back, so
    // RecordsOf finds the record by it.
    struct Records {
        FakeToken* source = nullptr;
        PKCS11_TOKEN token{};
        std::vector<PKCS11_KEY> keys;
        std::vector<PKCS11_CERT> certificates;
        // Survives repeated key enumerations, but Build clears it with the record.
        int keyEnumerations = 0;
    };

    // Empty text becomes a null pointer, which is how the front sees a missing label. Otherwise it
    // gives a pointer into the stored string.
    static char* Text(std::string& text) { return text.empty() ? nullptr : &text[0]; }

    // Each PKCS11_KEY points into a FakeToken object, so it stays valid only while that object's
    // vector is not reallocated.
    void FillKeys(Records& r) {
        r.keys.clear();
        for (FakeToken::Object& object : r.source->keys) {
            PKCS11_KEY key{};
            key.label = Text(object.label);
            key.id = object.id.empty() ? nullptr : object.id.data();
            key.id_len = object.id.size();
            key.isPrivate = 1;
            // Lets PrivateKey find the EVP_PKEY that belongs to this key.
            key._private = &object;
            r.keys.push_back(key);
        }
    }

    void FillCertificates(Records& r) {
        r.certificates.clear();
        for (FakeToken::Object& object : r.source->certificates) {
            PKCS11_CERT certificate{};
            certificate.label = Text(object.label);
            certificate.id = object.id.empty() ? nullptr : object.id.data();
            certificate.id_len = object.id.size();
            // With no X.509, a certificate load finds the object but has no certificate to return.
            certificate.x509 = nullptr;
            r.certificates.push_back(certificate);
        }
    }

    // Clearing records_ first means token pointers from an older enumeration no longer match in
    // RecordsOf (it throws), and key enumeration counts start over.
    void Build() {
        records_.clear();
        slots_.clear();
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            PKCS11_SLOT slot{};
            // Points into the deque-held string; an empty description gives a pointer to its
            // terminator, not null.
            slot.description = &descriptions_[i][0];
            if (FakeToken* t = tokens_[i].get()) {
                // emplace_back on a deque keeps earlier records in place, so the token pointers
                // stored in earlier slots stay valid.
                records_.emplace_back();
                Records& r = records_.back();
                r.source = t;
                r.token.label = &t->label[0];
                r.token.initialized = t->initialized;
                r.token.userPinSet = t->userPinSet;
                r.token.loginRequired = t->loginRequired;
                r.token.readOnly = t->readOnly;
                FillKeys(r);
                FillCertificates(r);
                slot.token = &r.token;
            }
            slots_.push_back(slot);
        }
    }

    // Linear search by address; throws for any token not produced by the latest Build.
    Records& RecordsOf(PKCS11_TOKEN* token) {
        for (Records& r : records_) {
            if (&r.token == token) return r;
        }
        throw std::logic_error("unknown token");
    }

    PKCS11_CTX context_{};
    // A deque keeps each string at its address as slots are added, so the description pointers
    // taken in Build stay valid.
    std::deque<std::string> descriptions_;
    std::vector<std::unique_ptr<FakeToken>> tokens_;
    std::deque<Records> records_;
    std::vector<PKCS11_SLOT> slots_;
};

// Builds a token with the given flags, an empty key list and an empty certificate list.
std::unique_ptr<FakeToken> Token(const std::string& label, unsigned char initialized,
                                 unsigned char userPinSet, unsigned char loginRequired,
                                 unsigned char readOnly) {
    auto token = std::make_unique<FakeToken>();
    token->label = label;
    token->initialized = initialized;
    token->userPinSet = userPinSet;
    token->loginRequired = loginRequired;
    token->readOnly = readOnly;
    return token;
}

// Each object gets its own new P-256 key. Sharing it means copies of the object keep one key,
// which EVP_PKEY_free releases when the last owner goes.
FakeToken::Object Key(const std::string& label, Bytes id) {
    return FakeToken::Object{label, std::move(id),
                             std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), &EVP_PKEY_free)};
}

class Pkcs11Front : public ::testing::Test {
protected:
    void SetUp() override { Pkcs11SetLibrary(&library); }
    // Finishes while the FakeLibrary is still installed, so release and unload reach it. The
    // capture swallows the closing lines.
    void TearDown() override {
        Pkcs11Lines quiet;
        Pkcs11EngineFinish();
        Pkcs11SetLibrary(nullptr);
    }
    // The engine started over the fake library with the PIN, quietly.
    void Start(const char* pin = "1234") {
        Pkcs11Lines quiet;
        Pkcs11SetModulePath("/fake/module.so");
        // A null PIN skips the setter, so the context keeps whatever PIN it had, which is none
        // after a finish.
        if (pin != nullptr) Pkcs11SetPin(pin);
        // An ASSERT in a helper only returns from the helper; the calling test keeps running.
        ASSERT_EQ(Pkcs11EngineInit(), 1);
    }

    FakeLibrary library;
};

// Slot 1 has no token. The other slots cover every token flag word and an empty label.
TEST_F(Pkcs11Front, VerboseStartListsTheSlotsWithTheirTokenFlags) {
    library.AddSlot("Reader A", Token("", 1, 1, 1, 1));
    library.AddSlot("Reader B", nullptr);
    library.AddSlot("Reader C", Token("Card", 0, 0, 1, 0));
    library.AddSlot("A reader whose description is long", Token("NoPin", 1, 0, 0, 0));
    library.AddSlot("Reader E", Token("Plain", 1, 1, 0, 0));
    Pkcs11SetModulePath("/fake/module.so");
    Pkcs11SetVerbose();
    Pkcs11Lines lines;
    EXPECT_EQ(Pkcs11EngineInit(), 1);
    EXPECT_EQ(Pkcs11IsModuleLoaded(), 1);
    // The description column cuts "A reader whose description is long" to 25 characters. An empty
    // token label prints as "(no label)", and a slot without a token prints "no token".
    EXPECT_EQ(lines.Text(), "\n[INFO][PKCS11] Initializing engine\n"
                            "\n[INFO][PKCS11] Found 5 slots\n"
                            "[0] Reader A                   login, ro         (no label)\n"
                            "[1] Reader B                   no token        \n"
                            "[2] Reader C                   uninitialized, login  (Card)\n"
                            "[3] A reader whose descriptio  no pin            (NoPin)\n"
                            "[4] Reader E                                     (Plain)\n");
    // A second start skips what is done: no second load or enumeration.
    lines.Clear();
    EXPECT_EQ(Pkcs11EngineInit(), 1);
    // The counters show that the second start neither reloaded the module nor enumerated slots
    // again.
    EXPECT_EQ(library.loads, 1);
    EXPECT_EQ(library.slotEnumerations, 1);
    EXPECT_FALSE(lines.Has("Initializing engine"));
}

TEST_F(Pkcs11Front, OneSlotIsNoPlural) {
    library.AddSlot("Reader", Token("T", 1, 1, 1, 0));
    Pkcs11SetModulePath("/fake/module.so");
    Pkcs11SetVerbose();
    Pkcs11Lines lines;
    ASSERT_EQ(Pkcs11EngineInit(), 1);
    // With one slot the line says "slot", not "slots".
    EXPECT_TRUE(lines.Has("\n[INFO][PKCS11] Found 1 slot\n"));
}

TEST_F(Pkcs11Front, ListSlotsReportsTokensAndEmptySlots) {
    library.AddSlot("Reader A", Token("", 1, 1, 1, 1));
    // A slot with an empty description and no token.
    library.AddSlot("", nullptr);
    library.AddSlot("", Token("Card", 0, 0, 1, 0));
    Start();
    int count = 0;
    PKCS11_SLOTLIST* list = Pkcs11ListSlots(&count);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 3);
    // For a slot with a token, a missing label or description becomes "empty". Slot 1 has no
    // token, so both stay null even though its description was given as "".
    EXPECT_STREQ(list[0].label, "empty");
    EXPECT_STREQ(list[0].description, "Reader A");
    // Reader A has all four flags and gives 0x0F. Card has only login-required and gives 0x04, so
    // 0x04 is the login-required bit.
    EXPECT_EQ(list[0].flags, 0x0F);
    EXPECT_EQ(list[1].label, nullptr);
    EXPECT_EQ(list[1].description, nullptr);
    EXPECT_EQ(list[1].flags, 0);
    EXPECT_STREQ(list[2].label, "Card");
    EXPECT_STREQ(list[2].description, "empty");
    EXPECT_EQ(list[2].flags, 0x04);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(list[i].index, i);
    // The list belongs to the caller and is freed with its count.
    Pkcs11FreeSlotList(list, count);
}

TEST_F(Pkcs11Front, SlotAndTokenChecksOfALoad) {
    library.AddSlot("Login", Token("L", 1, 1, 1, 0));
    library.AddSlot("Empty", nullptr);
    library.AddSlot("NoPin", Token("N", 1, 0, 1, 0));
    auto readOnly = Token("R", 1, 0, 0, 1); // no user PIN, but read-only: usable
    readOnly->keys.push_back(Key("k", {0x01}));
    library.AddSlot("ReadOnly", std::move(readOnly));
    Start();
    struct Case {
        const char* slotId;
        bool found;
        const char* line;
    };
    // Slot 9 is past the four slots. The label form leaves the slot at -1, which the front
    // rejects. A parse failure prints the parser's error and then the format help.
    const Case cases[] = {
        {"slot_9-id_01", false, "\n[ERROR][PKCS11] Invalid slot number: 9\n"},
        {"label_k", false, "\n[ERROR][PKCS11] Invalid slot number: -1\n"},
        {"slot_1-id_01", false, "\n[ERROR][PKCS11]Found empty token.\n"},
        {"slot_2-id_01", false, "\n[ERROR][PKCS11]Found slot without user set PIN.\n"},
        {"slot_3-id_01", true, "\n[INFO][PKCS11]Found slot with Login Not Required.\n"},
        {"slot_x", false,
         "\n[ERROR][PKCS11] ParseSlotIdString: slot number not deciphered! "
         "(slot_x)\n\nsupported formats: "},
        {nullptr, false, "\n[ERROR][PKCS11] Slot key parameter empty.\n"},
    };
    for (const Case& c : cases) {
        Pkcs11Lines lines;
        EVP_PKEY* key = Pkcs11LoadPrivateKey(c.slotId, nullptr);
        EXPECT_EQ(key != nullptr, c.found) << (c.slotId ? c.slotId : "null");
        EXPECT_TRUE(lines.Has(c.line)) << lines.Text();
        EVP_PKEY_free(key);
    }
    // No case logs in: the failures stop first, and slot 3 needs no login.
    EXPECT_EQ(library.logins, 0);
}

TEST_F(Pkcs11Front, KeysByIdTextIdRawIdAndLabel) {
    auto token = Token("T", 1, 1, 1, 0);
    // The "text" key's id is the ASCII characters "01ab-cd"; the "zero" key's id starts with a
    // zero byte; the last key has no label or id.
    token->keys = {Key("server", {0x01, 0xAB}), Key("text", {'0', '1', 'a', 'b', '-', 'c', 'd'}),
                   Key("zero", {0x00, 0x01}), Key("", {})};
    library.AddSlot("Reader", std::move(token));
    Start();
    struct Case {
        const char* slotId;
        int index; // of the key taken, -1 none
    };
    // "01abcd" selects the key whose id is the characters "01ab-cd". "0001" picks the "zero" key,
    // so the leading zero byte counts. Labels match regardless of case.
    const Case cases[] = {
        {"slot_0-id_01ab", 0},    {"0:01ab", 0},         {"id_01ab", 0},
        {"slot_0-id_01abcd", 1},  {"slot_0-id_0001", 2}, {"slot_0-label_SERVER", 0},
        {"slot_0-label_Text", 1}, {"slot_0-id_02", -1},  {"slot_0-label_nothing", -1},
    };
    FakeToken* t = library.Token(0);
    for (const Case& c : cases) {
        Pkcs11Lines lines;
        EVP_PKEY* key = Pkcs11LoadPrivateKey(c.slotId, nullptr);
        if (c.index < 0) {
            EXPECT_EQ(key, nullptr) << c.slotId;
            EXPECT_TRUE(lines.Has("\n[ERROR][PKCS11]Selected key not found.\n")) << c.slotId;
        } else {
            // Compared by identity, since PrivateKey returns the stored pointer.
            EXPECT_EQ(key, t->keys[c.index].key.get()) << c.slotId;
        }
        // Each successful load raised the reference count, so this free balances it; freeing null
        // does nothing.
        EVP_PKEY_free(key);
    }
}

// Two tokens often hold keys with the same id: a load names its slot and gets that slot's key.
TEST_F(Pkcs11Front, HeldKeysOfOneTokenNeverAnswerForAnother) {
    auto first = Token("A", 1, 1, 1, 0);
    first->keys.push_back(Key("a", {0x01}));
    auto second = Token("B", 1, 1, 1, 0);
    second->keys.push_back(Key("b", {0x01}));
    library.AddSlot("Reader A", std::move(first));
    library.AddSlot("Reader B", std::move(second));
    Start();
    EVP_PKEY* a = Pkcs11LoadPrivateKey("slot_0-id_01", nullptr);
    EVP_PKEY* b = Pkcs11LoadPrivateKey("slot_1-id_01", nullptr);
    EXPECT_EQ(a, library.Token(0)->keys[0].key.get());
    EXPECT_EQ(b, library.Token(1)->keys[0].key.get());
    EVP_PKEY_free(a);
    EVP_PKEY_free(b);
}

TEST_F(Pkcs11Front, HeldKeysFirstThenOneRetry) {
    auto token = Token("T", 1, 1, 1, 0);
    token->keys.push_back(Key("first", {0x01}));
    token->laterKeys.push_back(Key("added", {0x02}));
    library.AddSlot("Reader", std::move(token));
    Start();
    EVP_PKEY* first = Pkcs11LoadPrivateKey("slot_0-id_01", nullptr);
    ASSERT_NE(first, nullptr);
    // The first load logs in once and enumerates the keys for the first time.
    EXPECT_EQ(library.logins, 1);
    {
        // Held: found without a login.
        EVP_PKEY* again = Pkcs11LoadPrivateKey("slot_0-id_01", nullptr);
        EXPECT_EQ(again, first);
        EVP_PKEY_free(again);
        EXPECT_EQ(library.logins, 1);
    }
    Pkcs11Lines lines;
    // 02 was not in the first enumeration. The retry logs in again and enumerates a second time,
    // when the later keys appear.
    EVP_PKEY* added = Pkcs11LoadPrivateKey("slot_0-id_02", nullptr);
    EXPECT_NE(added, nullptr);
    EXPECT_TRUE(lines.Has("\n[INFO][PKCS11]Retry Find Selected key.\n"));
    EXPECT_EQ(library.logins, 2);
    lines.Clear();
    // 03 is missing even after the retry: there is only one retry, then the not-found line.
    EXPECT_EQ(Pkcs11LoadPrivateKey("slot_0-id_03", nullptr), nullptr);
    EXPECT_EQ(lines.Text(), "\n[INFO][PKCS11]Retry Find Selected key.\n"
                            "\n[ERROR][PKCS11]Selected key not found.\n");
    EVP_PKEY_free(first);
    EVP_PKEY_free(added);
}

TEST_F(Pkcs11Front, LoginUsesTheCallsPinButNeedsOneInTheContext) {
    auto token = Token("T", 1, 1, 1, 0);
    token->keys.push_back(Key("k", {0x01}));
    token->certificates.push_back(Key("c", {0x01}));
    library.AddSlot("Reader", std::move(token));
    struct Case {
        const char* contextPin;
        const char* callPin;
        bool found;
        const char* tried; // the PIN of the login, or "" for none
        const char* line;
    };
    // An empty or null context PIN is refused before any login, even when the call passes a PIN. A
    // non-empty call PIN replaces the context PIN, and a null or empty one falls back to it.
    const Case cases[] = {
        {nullptr, "1234", false, "",
         "\n[ERROR][PKCS11]Found slot Login Required, user set empty PIN.\n"},
        {"", "1234", false, "",
         "\n[ERROR][PKCS11]Found slot Login Required, user set empty PIN.\n"},
        {"0000", "1234", true, "1234", "\n[INFO][PKCS11]Login Key Sucessful!"},
        {"1234", "0000", false, "0000", "\n[ERROR][PKCS11]Login Failed.\n"},
        {"1234", nullptr, true, "1234", "\n[INFO][PKCS11]Login Key Sucessful!"},
        {"1234", "", true, "1234", "\n[INFO][PKCS11]Login Key Sucessful!"},
    };
    for (const Case& c : cases) {
        {
            Pkcs11Lines quiet;
            // Finish resets the context flags, so verbose is set again before each start.
            Pkcs11EngineFinish();
            Pkcs11SetVerbose();
            Start(c.contextPin);
        }
        // Cleared so that an expected "" means Login was never called.
        library.lastPin.clear();
        Pkcs11Lines lines;
        EVP_PKEY* key = Pkcs11LoadPrivateKey("slot_0-id_01", c.callPin);
        const std::string what = std::string(c.contextPin ? c.contextPin : "null") + "/" +
                                 (c.callPin ? c.callPin : "null");
        EXPECT_EQ(key != nullptr, c.found) << what;
        EXPECT_EQ(library.lastPin, c.tried) << what;
        EXPECT_TRUE(lines.Has(c.line)) << what << lines.Text();
        EVP_PKEY_free(key);
    }
}

TEST_F(Pkcs11Front, CertificateAfterAKeyDoesNotLogInAgain) {
    auto token = Token("T", 1, 1, 1, 0);
    token->keys.push_back(Key("k", {0x01}));
    token->certificates.push_back(Key("c", {0x01}));
    library.AddSlot("Reader", std::move(token));
    Pkcs11SetVerbose();
    Start();
    EVP_PKEY* key = Pkcs11LoadPrivateKey("slot_0-id_01", nullptr);
    ASSERT_NE(key, nullptr);
    EVP_PKEY_free(key);
    Pkcs11Lines lines;
    // The fake's certificate object has no X.509 certificate: found, then refused.
    EXPECT_EQ(Pkcs11LoadCertificate("slot_0-id_01", nullptr), nullptr);
    // Still one login: the certificate lookup uses the login made for the key.
    EXPECT_EQ(library.logins, 1);
    EXPECT_FALSE(lines.Has("Login Certificate Sucessful!"));
    EXPECT_TRUE(lines.Has("\n[ERROR][PKCS11]X509 Object not found.\n"));
    EXPECT_TRUE(lines.Has("[INFO][PKCS11]Looking in slot 0 for certificate: id: 01\n"));
}

TEST_F(Pkcs11Front, ListObjectsKeysFirstThenCertificates) {
    auto token = Token("T", 1, 1, 1, 0);
    token->keys = {Key("server", {0x01, 0xAB}), Key("", {})};
    token->certificates = {Key("server", {0x01, 0xAB})};
    library.AddSlot("Reader", std::move(token));
    auto keyless = Token("U", 1, 1, 0, 0);
    keyless->certificates = {Key("c", {0x01})};
    library.AddSlot("Reader U", std::move(keyless));
    Start();
    int count = 0;
    // Slot 0 with its PIN lists two keys, then one certificate.
    PKCS11_OBJECTLIST* list = Pkcs11ListObjects(0, "1234", &count);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(list[0].label, "server");
    EXPECT_EQ(list[0].type, 1);
    ASSERT_EQ(list[0].idLength, 2);
    // Reading three bytes checks that a zero byte follows the two id bytes.
    EXPECT_EQ(Bytes(list[0].id, list[0].id + 3), (Bytes{0x01, 0xAB, 0x00}));
    // The key with an empty label is listed as "empty". Its empty id gives length -1 and a null
    // pointer.
    EXPECT_STREQ(list[1].label, "empty");
    EXPECT_EQ(list[1].idLength, -1);
    EXPECT_EQ(list[1].id, nullptr);
    EXPECT_EQ(list[2].type, 0);
    Pkcs11FreeObjectList(list, count);

    Pkcs11Lines lines;
    // Slot 1 needs no login but holds no keys. Its certificate does not stop the null result or
    // the "No keys found." line.
    EXPECT_EQ(Pkcs11ListObjects(1, nullptr, &count), nullptr);
    EXPECT_EQ(lines.Text(), "\n[INFO][PKCS11]Found slot with Login Not Required.\n"
                            "\n[ERROR][PKCS11]No keys found.\n");
    lines.Clear();
    // Slot 0 needs a login and no PIN is given, so it is refused before listing.
    EXPECT_EQ(Pkcs11ListObjects(0, nullptr, &count), nullptr);
    EXPECT_EQ(lines.Text(), "\n[ERROR][PKCS11]Found slot Login Required, user set empty PIN.\n");
}

TEST_F(Pkcs11Front, ContextChecksBeforeEveryCall) {
    // All four calls must write the same line once each, so each checks the context before any
    // other work.
    const auto checkAll = [](const char* line) {
        Pkcs11Lines lines;
        int count = 0;
        EXPECT_EQ(Pkcs11ListSlots(&count), nullptr);
        EXPECT_EQ(Pkcs11ListObjects(0, "1234", &count), nullptr);
        EXPECT_EQ(Pkcs11LoadPrivateKey("slot_0-id_01", nullptr), nullptr);
        EXPECT_EQ(Pkcs11LoadCertificate("slot_0-id_01", nullptr), nullptr);
        EXPECT_EQ(lines.Text(), std::string(line) + line + line + line);
    };
    // Nothing started.
    checkAll("\n[ERROR][PKCS11]Context pkcs11 not init or empty.\n");

    // A module that does not load leaves its context: the next check stops the calls.
    library.loadFails = true;
    // The path stays set after the failed load, and the later successful start reuses it.
    Pkcs11SetModulePath("/no/such/module.so");
    {
        Pkcs11Lines lines;
        EXPECT_EQ(Pkcs11EngineInit(), 0);
        EXPECT_EQ(lines.Text(), "\n[ERROR][PKCS11] Unable to load module /no/such/module.so\n");
    }
    EXPECT_EQ(Pkcs11IsModuleLoaded(), 0);
    checkAll("\n[ERROR][PKCS11]Context pkcs11 not enumerate slots or empty.\n");

    // A module without slots starts, and has nothing to offer.
    library.loadFails = false;
    // The load now succeeds, but no slots were added, so the start succeeds with nothing to offer.
    EXPECT_EQ(Pkcs11EngineInit(), 1);
    checkAll("\n[ERROR][PKCS11]Context pkcs11 empty slots.\n");
}

TEST_F(Pkcs11Front, FinishEmptiesTheContext) {
    library.AddSlot("Reader", Token("T", 1, 1, 1, 0));
    Pkcs11SetVerbose();
    Start();
    Pkcs11Lines lines;
    // Finish releases the slot list and unloads the module, once each.
    EXPECT_EQ(Pkcs11EngineFinish(), 1);
    EXPECT_EQ(lines.Text(), "\n[INFO][PKCS11] Finishing engine\n");
    EXPECT_EQ(library.releases, 1);
    EXPECT_EQ(library.unloads, 1);
    // Every context field is back to empty, so the next load sees an engine that was never
    // started.
    const Pkcs11Context* context = GetPkcs11Context();
    EXPECT_EQ(context->pin, nullptr);
    EXPECT_EQ(context->modulePath, nullptr);
    EXPECT_EQ(context->library, nullptr);
    EXPECT_EQ(context->slotCount, 0u);
    EXPECT_EQ(context->flags, 0);
    lines.Clear();
    EXPECT_EQ(Pkcs11LoadPrivateKey("slot_0-id_01", nullptr), nullptr);
    EXPECT_EQ(lines.Text(), "\n[ERROR][PKCS11]Context pkcs11 not init or empty.\n");
}

} // namespace
