// The PKCS#11 front: private keys and certificates that live on a token (smart card or hardware
// security module), reached through libp11. One process-wide context holds the module, the PIN,
// the enumerated slots and the keys and certificates of the token last searched; objects are
// named by slot identifier strings (pkcs11_slotid.h).
//
// Calling order: Pkcs11SetModulePath, Pkcs11SetPin, optionally Pkcs11SetVerbose, then
// Pkcs11EngineInit; any number of list and load calls; Pkcs11EngineFinish at the end, after
// which the context is empty again. A key handed out works through the loaded module: free every
// key (and the contexts holding one) before the engine is finished. The context has no lock:
// one thread at a time.
//
// Every failure writes one line (pkcs11_output.h) and returns 0 or null; nothing throws.
#pragma once

#include <cstdint>

#include <libp11.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

// Bits of Pkcs11Context::flags.
enum : std::uint8_t {
    PKCS11_FLAG_VERBOSE = 0x01,
    PKCS11_FLAG_MODULE_LOADED = 0x02,
    PKCS11_FLAG_SLOTS_ENUMERATED = 0x04,
    PKCS11_FLAG_CERTIFICATES_ENUMERATED = 0x08,
    PKCS11_FLAG_KEYS_ENUMERATED = 0x10,
    PKCS11_FLAG_LOGGED_IN = 0x20,
};

struct Pkcs11Context {
    char* modulePath; // owned
    char* pin;        // owned
    PKCS11_CTX* library;
    PKCS11_SLOT* slots;
    PKCS11_CERT* certificates; // of the token last searched; libp11's, released with the slots
    PKCS11_KEY* keys;          // the same
    std::uint32_t slotCount;
    std::uint32_t certificateCount;
    std::uint32_t keyCount;
    std::uint8_t flags;
    // The slots the held certificates and keys came from (-1: none), so that a search in another
    // slot never takes an object of this one.
    int certificatesSlot;
    int keysSlot;
};

// One slot, as Pkcs11ListSlots reports it.
struct PKCS11_SLOTLIST {
    char* label;       // the token's label ("empty" without one); null without a token
    char* description; // the slot's description ("empty" without one); null without a token
    std::int32_t index;
    std::uint8_t flags; // bit 0 initialized, 1 user PIN set, 2 login required, 3 read-only
};

// One key or certificate, as Pkcs11ListObjects reports it.
struct PKCS11_OBJECTLIST {
    char* label;           // "empty" without one
    unsigned char* id;     // the id bytes and a zero byte; null without an id
    std::int32_t idLength; // -1 without an id
    std::uint8_t type;     // 1 private key, 0 certificate
};

Pkcs11Context* GetPkcs11Context();
int Pkcs11SetModulePath(const char* path);
int Pkcs11SetPin(const char* pin);
int Pkcs11SetVerbose();
int Pkcs11IsModuleLoaded();
// 1 when the module is loaded and its slots enumerated (steps already done are skipped).
int Pkcs11EngineInit();
// Releases the slots and the module and empties the context; the PIN is wiped. Always 1.
int Pkcs11EngineFinish();
// An array the caller frees with Pkcs11FreeSlotList, or null.
PKCS11_SLOTLIST* Pkcs11ListSlots(int* count);
// Keys first, then certificates, of the token in the slot; an array the caller frees with
// Pkcs11FreeObjectList, or null.
PKCS11_OBJECTLIST* Pkcs11ListObjects(int slot, const char* pin, int* count);
// The key named by the slot identifier; the caller frees it. pin, when given, is used for the
// login; a token that requires one is logged in only when the context holds a PIN.
EVP_PKEY* Pkcs11LoadPrivateKey(const char* slotId, const char* pin);
// A copy of the certificate named by the slot identifier; the caller frees it.
X509* Pkcs11LoadCertificate(const char* slotId, const char* pin);
void Pkcs11FreeSlotList(PKCS11_SLOTLIST* list, int count);
void Pkcs11FreeObjectList(PKCS11_OBJECTLIST* list, int count);

// The libp11 calls the front makes. A test puts a library of its own in place, to show the front
// slots and tokens a software token cannot have (no token, no login, read-only).
class Pkcs11Library {
public:
    virtual ~Pkcs11Library();
    virtual PKCS11_CTX* NewContext();
    virtual int Load(PKCS11_CTX* context, const char* module);
    virtual void Unload(PKCS11_CTX* context);
    virtual void FreeContext(PKCS11_CTX* context);
    virtual int EnumerateSlots(PKCS11_CTX* context, PKCS11_SLOT** slots, unsigned* count);
    virtual void ReleaseSlots(PKCS11_CTX* context, PKCS11_SLOT* slots, unsigned count);
    virtual int Login(PKCS11_SLOT* slot, const char* pin);
    virtual int EnumerateKeys(PKCS11_TOKEN* token, PKCS11_KEY** keys, unsigned* count);
    virtual int EnumerateCertificates(PKCS11_TOKEN* token, PKCS11_CERT** certificates,
                                      unsigned* count);
    virtual EVP_PKEY* PrivateKey(PKCS11_KEY* key);
};

// Installs the library the front calls (null: libp11 itself); returns the one before. Only
// between a finish and the next init.
Pkcs11Library* Pkcs11SetLibrary(Pkcs11Library* library);
