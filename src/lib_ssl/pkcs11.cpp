/*
 * Drives PKCS#11 tokens through a single process-wide context, g_context. It holds the module
 * path, the PIN, the state flags, the loaded module, the enumerated slots, and the cached key and
 * certificate lists with the slot each list came from. Every libp11 call goes through g_library,
 * which Pkcs11SetLibrary can replace. The expected order is: set the module path and PIN, call
 * Pkcs11EngineInit to load the module and enumerate slots, then use the list calls and load calls,
 * and finally call Pkcs11EngineFinish. The load calls parse a slot identifier, log in when the
 * token requires it, enumerate and cache the token's objects, and search them by id, then by
 * label.
 */
#include "lib_ssl/pkcs11.h"

#include "lib_ssl/pkcs11_output.h"
#include "lib_ssl/pkcs11_slotid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <openssl/crypto.h>
#include <strings.h>

namespace {

// A slot of -1 marks the cached key and certificate lists as belonging to no slot, since real slot
// numbers start at 0. Every other field is value-initialised to zero or null.
Pkcs11Context EmptyContext() {
    Pkcs11Context context{};
    context.certificatesSlot = -1;
    context.keysSlot = -1;
    return context;
}

Pkcs11Context g_context = EmptyContext();
Pkcs11Library g_libp11;
// Points at the libp11 wrapper until Pkcs11SetLibrary installs another implementation.
Pkcs11Library* g_library = &g_libp11;

// Size of Wanted's parsed id buffer. idLength starts at this value when it is handed to
// ParseSlotIdString.
constexpr std::size_t kIdCapacity = 100;

bool Verbose() {
    return (g_context.flags & PKCS11_FLAG_VERBOSE) != 0;
}

bool Has(std::uint8_t flag) {
    return (g_context.flags & flag) != 0;
}

void Set(std::uint8_t flag) {
    g_context.flags |= flag;
}

// The cast is needed because ~flag promotes to int.
void Clear(std::uint8_t flag) {
    g_context.flags &= static_cast<std::uint8_t>(~flag);
}

// Only counts above 1 get an "s", so both 0 and 1 print the singular.
const char* Plural(unsigned count) {
    return count > 1 ? "s" : "";
}

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// A PIN counts only when it has characters: trying an empty one costs a try of the token's
// counter and can never succeed.
bool HasPin(const char* pin) {
    return pin != nullptr && *pin != '\0';
}

// Wipes the old text with OPENSSL_cleanse before freeing it, so a PIN does not linger in freed
// memory. A null text leaves the field null. The strdup copy belongs to the context and is
// released by the next call here.
void ReplaceText(char*& field, const char* text) {
    if (field != nullptr) {
        OPENSSL_cleanse(field, std::strlen(field));
        std::free(field);
    }
    field = text != nullptr ? strdup(text) : nullptr;
}

// A null or empty text gives a copy of the fallback. The result is strdup memory, which the list
// free functions release with free.
char* CopyOr(const char* text, const char* fallback) {
    return strdup(text != nullptr && *text != '\0' ? text : fallback);
}

// The three checks in front of every list and load call.
bool ContextReady() {
    if (!Has(PKCS11_FLAG_MODULE_LOADED) && g_context.library == nullptr) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Context pkcs11 not init or empty.\n");
        return false;
    }
    if (!Has(PKCS11_FLAG_SLOTS_ENUMERATED) && g_context.slots == nullptr) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Context pkcs11 not enumerate slots or empty.\n");
        return false;
    }
    if (g_context.slotCount == 0) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Context pkcs11 empty slots.\n");
        return false;
    }
    return true;
}

// The slot of a number, with the lines for a number out of range and an empty slot; null then.
PKCS11_SLOT* SlotWithToken(int number) {
    // A negative number is refused before the unsigned cast. For example, with slotCount 2 only 0
    // and 1 pass.
    if (number < 0 || static_cast<unsigned>(number) >= g_context.slotCount) {
        Pkcs11Printf("%s%d\n", "\n[ERROR][PKCS11] Invalid slot number: ", number);
        return nullptr;
    }
    PKCS11_SLOT* slot = &g_context.slots[number];
    if (slot->token == nullptr) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Found empty token.\n");
        return nullptr;
    }
    if (Verbose()) {
        Pkcs11Printf("%s%s\n", "\n[INFO][PKCS11]Found slot:  ", OrEmpty(slot->description));
        Pkcs11Printf("%s%s\n", "\n[INFO][PKCS11]Found token: ", OrEmpty(slot->token->label));
    }
    return slot;
}

bool UsableWithoutUserPin(const PKCS11_TOKEN* token) {
    // A token without a user PIN is refused unless it is read-only.
    if (!token->userPinSet && !token->readOnly) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Found slot without user set PIN.\n");
        return false;
    }
    return true;
}

// An uninitialized token reports that state and skips the PIN check. For example, an initialized
// token with a PIN, login required and read-only gives "login, ro" once the trailing ", " is cut.
// A token with no flags gives an empty text.
std::string FlagsText(const PKCS11_SLOT& slot) {
    if (slot.token == nullptr) return "no token";
    const PKCS11_TOKEN& token = *slot.token;
    std::string text;
    if (!token.initialized)
        text += "uninitialized, ";
    else if (!token.userPinSet)
        text += "no pin, ";
    if (token.loginRequired) text += "login, ";
    if (token.readOnly) text += "ro, ";
    if (text.size() >= 2) text.resize(text.size() - 2);
    return text;
}

void ListSlotsVerbose() {
    Pkcs11Printf("%s%u%s%s\n", "\n[INFO][PKCS11] Found ", g_context.slotCount, " slot",
                 Plural(g_context.slotCount));
    for (unsigned i = 0; i < g_context.slotCount; ++i) {
        const PKCS11_SLOT& slot = g_context.slots[i];
        char line[256];
        // The description is cut or padded to 25 characters and the flags text padded to 16, so
        // the columns line up.
        std::snprintf(line, sizeof line, "%s%u%s%-25.25s%s%-16s%s", "[", i, "] ",
                      OrEmpty(slot.description), "  ", FlagsText(slot).c_str(), "");
        std::string text = line;
        if (slot.token != nullptr) {
            const char* label = slot.token->label;
            text += "  (";
            text += label != nullptr && *label != '\0' ? label : "no label";
            text += ")";
        }
        text += "\n";
        Pkcs11Printf("%s", text.c_str());
    }
}

// Whether an object's id names the parsed id: by value when the object's id is hexadecimal text
// (hyphens left out), else byte for byte. False with the line when memory runs out (failed).
bool IdMatches(const unsigned char* objectId, std::size_t length, const unsigned char* wanted,
               std::size_t wantedLength, bool& failed) {
    failed = false;
    // A null object id or an empty wanted id never matches, and failed stays false.
    if (objectId == nullptr || wantedLength == 0) return false;
    std::vector<char> plain;
    try {
        plain.reserve(length + 1);
    } catch (const std::bad_alloc&) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Could not allocate memory for key_id_no_hyphens.\n");
        failed = true;
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (objectId[i] != '-') plain.push_back(static_cast<char>(objectId[i]));
    }
    std::vector<unsigned char> decoded;
    try {
        decoded.assign(length + 1, 0);
    } catch (const std::bad_alloc&) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Could not allocate memory for key_id_bin.\n");
        failed = true;
        return false;
    }
    // decodedLength starts as the buffer size (length + 1). For example, object id "0a-1b" becomes
    // plain "0a1b", which decodes to the bytes 0a 1b of length 2; those are compared with the
    // wanted id. When HexToBin does not return 1, the hyphen-free text itself is compared byte for
    // byte.
    std::size_t decodedLength = decoded.size();
    // Over every byte of the id: a zero byte is a raw id, not the end of a text.
    if (HexToBin(plain.data(), plain.size(), decoded.data(), &decodedLength) == 1)
        return decodedLength == wantedLength &&
               std::memcmp(decoded.data(), wanted, wantedLength) == 0;
    return plain.size() == wantedLength && std::memcmp(plain.data(), wanted, wantedLength) == 0;
}

// What a load call is after, parsed from its slot identifier.
struct Wanted {
    int slot = -1;
    unsigned char id[kIdCapacity] = {};
    std::size_t idLength = kIdCapacity;
    char* label = nullptr;

    Wanted() = default;
    Wanted(const Wanted&) = delete;
    Wanted& operator=(const Wanted&) = delete;
    ~Wanted() { std::free(label); }

    bool Parse(const char* text) {
        if (ParseSlotIdString(text, &slot, id, &idLength, &label) == 1) return true;
        // When parsing fails, the accepted formats are printed for the user.
        PrintSlotIdFormats();
        return false;
    }
    std::string IdHex() const {
        std::string hex;
        char pair[3];
        for (std::size_t i = 0; i < idLength; ++i) {
            std::snprintf(pair, sizeof pair, "%02x", id[i]);
            hex += pair;
        }
        return hex;
    }
};

// The object a load call is after: the first whose id names the parsed id, else the first whose
// label is the parsed label (without case). line(i) writes object i as it is looked at; failed
// tells that memory ran out.
template <typename Object, typename Line>
Object* Search(Object* objects, unsigned count, const Wanted& wanted, Line line, bool& failed) {
    failed = false;
    if (wanted.idLength > 0) {
        for (unsigned i = 0; i < count; ++i) {
            line(i);
            if (IdMatches(objects[i].id, objects[i].id_len, wanted.id, wanted.idLength, failed))
                return &objects[i];
            if (failed) return nullptr;
        }
    }
    if (wanted.label != nullptr) {
        for (unsigned i = 0; i < count; ++i) {
            line(i);
            const char* label = objects[i].label;
            if (label != nullptr && strcasecmp(label, wanted.label) == 0) return &objects[i];
        }
    }
    return nullptr;
}

// The login of a load call: the context must hold a PIN; the call's own PIN, when given, is the
// one tried. False after its line.
bool LoadLogin(PKCS11_SLOT* slot, const char* pin, const char* successLine) {
    // The context PIN must be set even when the call brings its own PIN, which then takes
    // precedence. A successful login sets PKCS11_FLAG_LOGGED_IN, which lets a later certificate
    // load skip logging in again.
    if (!HasPin(g_context.pin)) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Found slot Login Required, user set empty PIN.\n");
        return false;
    }
    const char* used = HasPin(pin) ? pin : g_context.pin;
    if (g_library->Login(slot, used) != 0) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Login Failed.\n");
        return false;
    }
    Set(PKCS11_FLAG_LOGGED_IN);
    if (Verbose()) Pkcs11Printf("%s", successLine);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// libp11

Pkcs11Library::~Pkcs11Library() = default;

PKCS11_CTX* Pkcs11Library::NewContext() {
    return PKCS11_CTX_new();
}

int Pkcs11Library::Load(PKCS11_CTX* context, const char* module) {
    return PKCS11_CTX_load(context, module);
}

void Pkcs11Library::Unload(PKCS11_CTX* context) {
    PKCS11_CTX_unload(context);
}

void Pkcs11Library::FreeContext(PKCS11_CTX* context) {
    PKCS11_CTX_free(context);
}

int Pkcs11Library::EnumerateSlots(PKCS11_CTX* context, PKCS11_SLOT** slots, unsigned* count) {
    return PKCS11_enumerate_slots(context, slots, count);
}

void Pkcs11Library::ReleaseSlots(PKCS11_CTX* context, PKCS11_SLOT* slots, unsigned count) {
    PKCS11_release_all_slots(context, slots, count);
}

int Pkcs11Library::Login(PKCS11_SLOT* slot, const char* pin) {
    return PKCS11_login(slot, 0, pin);
}

int Pkcs11Library::EnumerateKeys(PKCS11_TOKEN* token, PKCS11_KEY** keys, unsigned* count) {
    return PKCS11_enumerate_keys(token, keys, count);
}

int Pkcs11Library::EnumerateCertificates(PKCS11_TOKEN* token, PKCS11_CERT** certificates,
                                         unsigned* count) {
    return PKCS11_enumerate_certs(token, certificates, count);
}

EVP_PKEY* Pkcs11Library::PrivateKey(PKCS11_KEY* key) {
    return PKCS11_get_private_key(key);
}

Pkcs11Library* Pkcs11SetLibrary(Pkcs11Library* library) {
    // Returns the library that was installed before, or null when it was the default wrapper.
    // Passing null restores the default.
    Pkcs11Library* before = g_library == &g_libp11 ? nullptr : g_library;
    g_library = library != nullptr ? library : &g_libp11;
    return before;
}

// ---------------------------------------------------------------------------------------------
// The context

Pkcs11Context* GetPkcs11Context() {
    return &g_context;
}

int Pkcs11SetModulePath(const char* path) {
    ReplaceText(g_context.modulePath, path);
    return 0;
}

int Pkcs11SetPin(const char* pin) {
    ReplaceText(g_context.pin, pin);
    return 0;
}

int Pkcs11SetVerbose() {
    Set(PKCS11_FLAG_VERBOSE);
    return 0;
}

int Pkcs11IsModuleLoaded() {
    return Has(PKCS11_FLAG_MODULE_LOADED) ? 1 : 0;
}

// Each stage is guarded by its flag, so calling this again redoes only what has not yet succeeded.
// It returns 1 when both stages are done and 0 otherwise. In verbose mode the slots are listed on
// every successful call.
int Pkcs11EngineInit() {
    if (!Has(PKCS11_FLAG_MODULE_LOADED)) {
        if (Verbose()) Pkcs11Printf("%s", "\n[INFO][PKCS11] Initializing engine\n");
        // A context left by a load that failed is not kept twice.
        if (g_context.library != nullptr) g_library->FreeContext(g_context.library);
        g_context.library = g_library->NewContext();
        if (g_context.library == nullptr ||
            g_library->Load(g_context.library, OrEmpty(g_context.modulePath)) != 0) {
            Pkcs11Printf("%s%s\n", "\n[ERROR][PKCS11] Unable to load module ",
                         OrEmpty(g_context.modulePath));
            return 0;
        }
        Set(PKCS11_FLAG_MODULE_LOADED);
    }
    if (!Has(PKCS11_FLAG_SLOTS_ENUMERATED)) {
        PKCS11_SLOT* slots = nullptr;
        unsigned count = 0;
        // On failure the enumerated flag stays clear, so the next init call retries the
        // enumeration.
        if (g_library->EnumerateSlots(g_context.library, &slots, &count) != 0) {
            Pkcs11Printf("%s", "\n[ERROR][PKCS11] No slots available.\n");
            return 0;
        }
        g_context.slots = slots;
        g_context.slotCount = count;
        Set(PKCS11_FLAG_SLOTS_ENUMERATED);
    }
    if (Verbose()) ListSlotsVerbose();
    return 1;
}

// Slots are released with the library context before that context is unloaded and freed. The PIN
// and module path are wiped. Resetting to EmptyContext also clears every flag, verbose included,
// so Pkcs11SetVerbose must be called again after a new init.
int Pkcs11EngineFinish() {
    Pkcs11Printf("%s", "\n[INFO][PKCS11] Finishing engine\n");
    if (g_context.slots != nullptr && g_context.slotCount > 0)
        g_library->ReleaseSlots(g_context.library, g_context.slots, g_context.slotCount);
    if (g_context.library != nullptr) {
        if (Has(PKCS11_FLAG_MODULE_LOADED)) g_library->Unload(g_context.library);
        g_library->FreeContext(g_context.library);
    }
    ReplaceText(g_context.pin, nullptr);
    ReplaceText(g_context.modulePath, nullptr);
    Clear(PKCS11_FLAG_MODULE_LOADED);
    g_context = EmptyContext();
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Lists

PKCS11_SLOTLIST* Pkcs11ListSlots(int* count) {
    if (!ContextReady()) return nullptr;
    // The array is value-initialised, so a slot without a token keeps its index but has null label
    // and description and zero flags. The flag bits are 1 initialized, 2 user PIN set, 4 login
    // required and 8 read-only; for example, an initialized token that needs login gets 5.
    auto* list = new (std::nothrow) PKCS11_SLOTLIST[g_context.slotCount]();
    if (list == nullptr) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Failed malloc PKCS11_SLOTLIST.\n");
        return nullptr;
    }
    // count is written only once the list exists.
    if (count != nullptr) *count = static_cast<int>(g_context.slotCount);
    for (unsigned i = 0; i < g_context.slotCount; ++i) {
        const PKCS11_SLOT& slot = g_context.slots[i];
        PKCS11_SLOTLIST& entry = list[i];
        entry.index = static_cast<std::int32_t>(i);
        if (slot.token == nullptr) continue;
        entry.label = CopyOr(slot.token->label, "empty");
        entry.description = CopyOr(slot.description, "empty");
        entry.flags = static_cast<std::uint8_t>(
            (slot.token->initialized ? 1 : 0) | (slot.token->userPinSet ? 2 : 0) |
            (slot.token->loginRequired ? 4 : 0) | (slot.token->readOnly ? 8 : 0));
    }
    return list;
}

// Uses only the PIN passed in, never the context PIN, and does not touch the cached key or
// certificate lists. Keys come first, then certificates. For example, 2 keys and 3 certificates
// give 5 entries: entries 0 and 1 have type 1, entries 2 to 4 have type 0.
PKCS11_OBJECTLIST* Pkcs11ListObjects(int number, const char* pin, int* count) {
    if (!ContextReady()) return nullptr;
    if (Verbose()) Pkcs11Printf("%s%d%s", "\n[INFO][PKCS11]Looking in slot ", number, " ");
    PKCS11_SLOT* slot = SlotWithToken(number);
    if (slot == nullptr) return nullptr;
    PKCS11_TOKEN* token = slot->token;
    if (!UsableWithoutUserPin(token)) return nullptr;
    if (token->loginRequired) {
        if (!HasPin(pin)) {
            Pkcs11Printf("%s", "\n[ERROR][PKCS11]Found slot Login Required, user set empty PIN.\n");
            return nullptr;
        }
        if (g_library->Login(slot, pin) != 0) {
            Pkcs11Printf("%s", "\n[ERROR][PKCS11]Login Failed.\n");
            return nullptr;
        }
        if (Verbose()) Pkcs11Printf("%s", "\n[INFO][PKCS11]Login Key Sucessful!");
    } else {
        Pkcs11Printf("%s", "\n[INFO][PKCS11]Found slot with Login Not Required.\n");
    }

    PKCS11_KEY* keys = nullptr;
    unsigned keyCount = 0;
    if (g_library->EnumerateKeys(token, &keys, &keyCount) != 0) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Unable to enumerate keys.\n");
        return nullptr;
    }
    if (keyCount == 0) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]No keys found.\n");
        return nullptr;
    }
    if (Verbose())
        Pkcs11Printf("\n[INFO][PKCS11] %s %u %s%s:\n", "Found", keyCount, "key", Plural(keyCount));
    PKCS11_CERT* certificates = nullptr;
    unsigned certificateCount = 0;
    if (g_library->EnumerateCertificates(token, &certificates, &certificateCount) != 0) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Unable to enumerate certificates.\n");
        return nullptr;
    }
    if (certificateCount == 0) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]No certs found.\n");
        return nullptr;
    }
    if (Verbose()) {
        Pkcs11Printf("\n[INFO][PKCS11] %s %u %s %s:\n", "Found ", certificateCount, " cert",
                     Plural(certificateCount));
    }

    const unsigned total = keyCount + certificateCount;
    auto* list = new (std::nothrow) PKCS11_OBJECTLIST[total]();
    // Allocation failure returns null without a log line, and count is left untouched.
    if (list == nullptr) return nullptr;
    if (count != nullptr) *count = static_cast<int>(total);
    auto fill = [](PKCS11_OBJECTLIST& entry, const char* label, const unsigned char* id,
                   std::size_t length, std::uint8_t type) {
        entry.type = type;
        entry.label = CopyOr(label, "empty");
        // The id is copied with one extra zero byte. An idLength of -1 marks an object that has no
        // id.
        if (length > 0 && id != nullptr) {
            entry.idLength = static_cast<std::int32_t>(length);
            entry.id = new unsigned char[length + 1]();
            std::memcpy(entry.id, id, length);
        } else {
            entry.idLength = -1;
        }
    };
    for (unsigned i = 0; i < keyCount; ++i)
        fill(list[i], keys[i].label, keys[i].id, keys[i].id_len, 1);
    for (unsigned i = 0; i < certificateCount; ++i)
        fill(list[keyCount + i], certificates[i].label, certificates[i].id, certificates[i].id_len,
             0);
    return list;
}

// count must be the count the list call wrote. Labels and descriptions come from strdup and are
// released with free; the array itself with delete[].
void Pkcs11FreeSlotList(PKCS11_SLOTLIST* list, int count) {
    if (list == nullptr) return;
    for (int i = 0; i < count; ++i) {
        std::free(list[i].label);
        std::free(list[i].description);
    }
    delete[] list;
}

// Ids are released with delete[], because fill allocated them with new[].
void Pkcs11FreeObjectList(PKCS11_OBJECTLIST* list, int count) {
    if (list == nullptr) return;
    for (int i = 0; i < count; ++i) {
        std::free(list[i].label);
        delete[] list[i].id;
    }
    delete[] list;
}

// ---------------------------------------------------------------------------------------------
// Loads

EVP_PKEY* Pkcs11LoadPrivateKey(const char* slotId, const char* pin) {
    // search starts true when the cached keys came from the requested slot. If the cached list
    // misses, the loop logs in again, re-enumerates and searches once more. Setting enumerated
    // then prevents a third pass.
    if (!ContextReady()) return nullptr;
    if (slotId == nullptr) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11] Slot key parameter empty.\n");
        return nullptr;
    }
    if (Verbose()) Pkcs11Printf("%s%s\n", "\n[INFO][PKCS11]Parse Slot-Key: ", slotId);
    Wanted wanted;
    if (!wanted.Parse(slotId)) return nullptr;
    if (Verbose()) {
        Pkcs11Printf("%s%d%s", "\n[INFO][PKCS11]Looking in slot ", wanted.slot, " for key: ");
        if (wanted.label != nullptr)
            Pkcs11Printf("%s%s\n", "label: ", wanted.label);
        else
            Pkcs11Printf("%s%s\n", "key: ", wanted.IdHex().c_str());
    }
    PKCS11_SLOT* slot = SlotWithToken(wanted.slot);
    if (slot == nullptr) return nullptr;
    if (!UsableWithoutUserPin(slot->token)) return nullptr;

    bool enumerated = false;
    bool search = Has(PKCS11_FLAG_KEYS_ENUMERATED) && g_context.keyCount > 0 &&
                  g_context.keysSlot == wanted.slot;
    for (;;) {
        if (!search) {
            if (slot->token->loginRequired) {
                if (!LoadLogin(slot, pin, "\n[INFO][PKCS11]Login Key Sucessful!")) return nullptr;
            } else {
                Pkcs11Printf("%s", "\n[INFO][PKCS11]Found slot with Login Not Required.\n");
            }
            // The flag is cleared before enumerating, so a failed enumeration or an empty key list
            // leaves the cache marked invalid. keys and keysSlot are still overwritten when the
            // enumeration call itself succeeds.
            Clear(PKCS11_FLAG_KEYS_ENUMERATED);
            enumerated = true;
            PKCS11_KEY* keys = nullptr;
            unsigned count = 0;
            if (g_library->EnumerateKeys(slot->token, &keys, &count) != 0) {
                Pkcs11Printf("%s", "\n[ERROR][PKCS11]Unable to enumerate keys.\n");
                return nullptr;
            }
            g_context.keys = keys;
            g_context.keyCount = count;
            g_context.keysSlot = wanted.slot;
            if (count == 0) {
                Pkcs11Printf("%s", "\n[ERROR][PKCS11]No keys found.\n");
                return nullptr;
            }
            Set(PKCS11_FLAG_KEYS_ENUMERATED);
        }
        search = false;

        if (Verbose()) {
            Pkcs11Printf("\n[INFO][PKCS11] %s %u %s%s:\n", "Found", g_context.keyCount, "key",
                         Plural(g_context.keyCount));
        }
        auto keyLine = [](unsigned i) {
            const PKCS11_KEY& key = g_context.keys[i];
            if (Verbose())
                Pkcs11Printf("%s%2u%s%c%s%c%s%s%s", "  ", i + 1, " ", key.isPrivate ? 'P' : ' ', "",
                             key.needLogin ? 'L' : ' ', " ", OrEmpty(key.label), "\n");
        };
        bool failed = false;
        PKCS11_KEY* taken = Search(g_context.keys, g_context.keyCount, wanted, keyLine, failed);
        if (failed) return nullptr;
        if (taken != nullptr) return g_library->PrivateKey(taken);
        // A retry happens only when this call searched the cached list rather than a fresh
        // enumeration.
        if (!enumerated && Has(PKCS11_FLAG_KEYS_ENUMERATED)) {
            Pkcs11Printf("%s", "\n[INFO][PKCS11]Retry Find Selected key.\n");
            continue;
        }
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Selected key not found.\n");
        return nullptr;
    }
}

// Follows the same cache-then-retry loop as the key load, with two differences: it skips the user
// PIN check, and it skips login when an earlier load already logged in. The caller receives its
// own X509_dup copy and frees it with X509_free; the cached certificate stays with the token.
X509* Pkcs11LoadCertificate(const char* slotId, const char* pin) {
    if (!ContextReady()) return nullptr;
    if (slotId == nullptr) {
        Pkcs11Printf("%s", "\n[ERROR][PKCS11] Slot Certificate parameter empty.\n");
        return nullptr;
    }
    if (Verbose()) Pkcs11Printf("%s%s\n", "\n[INFO][PKCS11]Parse Slot-Certificate: ", slotId);
    Wanted wanted;
    if (!wanted.Parse(slotId)) return nullptr;
    if (Verbose()) {
        Pkcs11Printf("%s%d%s", "[INFO][PKCS11]Looking in slot ", wanted.slot, " for certificate: ");
        if (wanted.label != nullptr)
            Pkcs11Printf("%s%s\n", "label: ", wanted.label);
        else
            Pkcs11Printf("%s%s\n", "id: ", wanted.IdHex().c_str());
    }
    PKCS11_SLOT* slot = SlotWithToken(wanted.slot);
    if (slot == nullptr) return nullptr;

    bool enumerated = false;
    bool search = Has(PKCS11_FLAG_CERTIFICATES_ENUMERATED) && g_context.certificateCount > 0 &&
                  g_context.certificatesSlot == wanted.slot;
    for (;;) {
        if (!search) {
            if (slot->token->loginRequired) {
                // PKCS11_FLAG_LOGGED_IN is set by LoadLogin, so a key load on the same context
                // spares a second login here.
                if (!Has(PKCS11_FLAG_LOGGED_IN) &&
                    !LoadLogin(slot, pin, "\n[INFO][PKCS11]Login Certificate Sucessful!"))
                    return nullptr;
            } else {
                Pkcs11Printf("%s", "\n[INFO][PKCS11]Found slot with Login Not Required.\n");
            }
            Clear(PKCS11_FLAG_CERTIFICATES_ENUMERATED);
            enumerated = true;
            PKCS11_CERT* certificates = nullptr;
            unsigned count = 0;
            if (g_library->EnumerateCertificates(slot->token, &certificates, &count) != 0) {
                Pkcs11Printf("%s", "\n[ERROR][PKCS11]Unable to enumerate certificates.\n");
                return nullptr;
            }
            g_context.certificates = certificates;
            g_context.certificateCount = count;
            g_context.certificatesSlot = wanted.slot;
            if (count == 0) {
                Pkcs11Printf("%s", "\n[ERROR][PKCS11]No certs found.\n");
                return nullptr;
            }
            Set(PKCS11_FLAG_CERTIFICATES_ENUMERATED);
        }
        search = false;

        if (Verbose()) {
            Pkcs11Printf("\n[INFO][PKCS11]%s %u %s%s:\n", "Found", g_context.certificateCount,
                         "cert", Plural(g_context.certificateCount));
        }
        auto certificateLine = [](unsigned i) {
            if (Verbose())
                Pkcs11Printf("%s%2u%s%s\n", "    ", i + 1, "  ",
                             OrEmpty(g_context.certificates[i].label));
        };
        bool failed = false;
        PKCS11_CERT* taken = Search(g_context.certificates, g_context.certificateCount, wanted,
                                    certificateLine, failed);
        if (failed) return nullptr;
        if (taken != nullptr) {
            if (taken->x509 == nullptr) {
                Pkcs11Printf("%s", "\n[ERROR][PKCS11]X509 Object not found.\n");
                return nullptr;
            }
            // A null copy is returned to the caller after its own log line.
            X509* copy = X509_dup(taken->x509);
            if (copy == nullptr)
                Pkcs11Printf("%s", "\n[ERROR][PKCS11]Failed to duplicate X509 Object.\n");
            return copy;
        }
        if (!enumerated && Has(PKCS11_FLAG_CERTIFICATES_ENUMERATED)) {
            Pkcs11Printf("%s", "\n[INFO][PKCS11]Retry Find Selected certificate.\n");
            continue;
        }
        Pkcs11Printf("%s", "\n[ERROR][PKCS11]Selected certificate not found.\n");
        return nullptr;
    }
}
