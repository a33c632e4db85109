/*
 * Sets up a softhsm2 token store for one test and puts objects on it. The constructor writes a
 * configuration into the given folder and points SOFTHSM2_CONF at it, so it must come before
 * InitToken and the Store calls: softhsm2-util and the loaded module both find their tokens
 * through that variable. InitToken runs softhsm2-util in a child process, while StoreKey and
 * StoreCertificate go through WithToken, which loads the module with libp11, finds the token by
 * its label and logs in with kUserPin. Every failure throws std::runtime_error.
 */
#include "support/softhsm_token.h"

#include "support/temp_dir.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <libp11.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr const char* kConfVariable = "SOFTHSM2_CONF";

// Runs a program found on PATH and throws unless it exits with status 0; the child's standard
// output and error go to /dev/null, and 127 is its status when exec fails.
void Run(const std::vector<std::string>& arguments) {
    // The char pointers point into arguments, which outlives the exec in the child.
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 1);
        ::dup2(quiet, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("SoftHsm: " + arguments[0] + " failed");
}

// Runs the body with a logged-in read-write session on the token labelled `token`.
template <typename Body>
void WithToken(const std::string& token, Body body) {
    PKCS11_CTX* context = PKCS11_CTX_new();
    if (PKCS11_CTX_load(context, SoftHsm::ModulePath().c_str()) != 0) {
        PKCS11_CTX_free(context);
        throw std::runtime_error("SoftHsm: module does not load");
    }
    PKCS11_SLOT* slots = nullptr;
    unsigned count = 0;
    bool done = false;
    if (PKCS11_enumerate_slots(context, &slots, &count) == 0) {
        for (unsigned i = 0; i < count && !done; ++i) {
            PKCS11_TOKEN* t = slots[i].token;
            if (t == nullptr || t->label == nullptr || token != t->label) continue;
            // Only the first slot whose token label matches is tried: a failed session or login
            // still ends the search, and done stays false unless body returns true, so the throw
            // below covers a missing token, a refused login and a failed store alike.
            if (PKCS11_open_session(&slots[i], 1) == 0 &&
                PKCS11_login(&slots[i], 0, SoftHsm::kUserPin) == 0)
                done = body(t);
            break;
        }
        // Slots and the module are released before any throw, so a failure leaves nothing loaded.
        PKCS11_release_all_slots(context, slots, count);
    }
    PKCS11_CTX_unload(context);
    PKCS11_CTX_free(context);
    if (!done) throw std::runtime_error("SoftHsm: cannot store on token " + token);
}

} // namespace

SoftHsm::SoftHsm(const std::string& folder) {
    // The earlier value, if any, is kept so the destructor can put it back.
    if (const char* before = std::getenv(kConfVariable)) {
        previous_ = before;
        hadPrevious_ = true;
    }
    const std::string tokens = folder + "/tokens";
    // mkdir fails when tokens already exists, so each folder serves one SoftHsm.
    if (::mkdir(tokens.c_str(), 0700) != 0) throw std::runtime_error("SoftHsm: mkdir");
    const std::string conf = folder + "/softhsm2.conf";
    WriteFile(conf, "directories.tokendir = " + tokens +
                        "\nobjectstore.backend = file\nlog.level = ERROR\n");
    ::setenv(kConfVariable, conf.c_str(), 1);
}

SoftHsm::~SoftHsm() {
    if (hadPrevious_)
        ::setenv(kConfVariable, previous_.c_str(), 1);
    else
        ::unsetenv(kConfVariable);
}

std::string SoftHsm::ModulePath() {
    for (const char* candidate :
         {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"}) {
        if (::access(candidate, R_OK) == 0) return candidate;
    }
    throw std::runtime_error("SoftHsm: libsofthsm2.so not found");
}

void SoftHsm::InitToken(const std::string& label) {
    Run({"softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", kSoPin, "--pin",
         kUserPin});
}

void SoftHsm::StoreKey(const std::string& token, EVP_PKEY* key, const std::string& label,
                       const std::vector<unsigned char>& id) {
    WithToken(token, [&](PKCS11_TOKEN* t) {
        // The copy gives the call a writable id buffer; an empty id is passed as null with length
        // 0.
        std::vector<unsigned char> bytes = id;
        return PKCS11_store_private_key(t, key, const_cast<char*>(label.c_str()),
                                        bytes.empty() ? nullptr : bytes.data(), bytes.size()) == 0;
    });
}

void SoftHsm::StoreCertificate(const std::string& token, X509* certificate,
                               const std::string& label, const std::vector<unsigned char>& id) {
    WithToken(token, [&](PKCS11_TOKEN* t) {
        std::vector<unsigned char> bytes = id;
        return PKCS11_store_certificate(t, certificate, const_cast<char*>(label.c_str()),
                                        bytes.empty() ? nullptr : bytes.data(), bytes.size(),
                                        nullptr) == 0;
    });
}

} // namespace testsupport
