// The connection token of launch, the one credential that comes from outside: the input as a
// token through the launch's checks, and as each encoded part through its decoder.
#include "lib_comm_toolchains/crypto.h"
#include "lib_comm_toolchains/security_manager.h"
#include "platform/log.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

std::unique_ptr<SecurityManager> g_manager;

// What the launch does with a token; the decoders' refusals are runtime errors, anything else
// that escapes is a finding.
void Launch(const std::string& token) {
    try {
        bool authentic = false;
        g_manager->IsAuthentic(token, authentic);
        if (!authentic) return;
        std::string server, login, extra;
        g_manager->ParseConnectionToken(token, server, login, extra);
        bool current = false;
        std::string name, address, build;
        int type = 0, port = 0;
        bool secure = false;
        g_manager->DecodeServerInfo(current, server, name, type, address, port, secure, build);
    } catch (const std::runtime_error&) {
    }
}

// One of the three parts' decoders, picked by the caller; a refusal is a runtime error.
void DecodePart(int which, const std::string& encoded) {
    bool current = false;
    try {
        if (which == 0) {
            std::string name, address, build;
            int type = 0, port = 0;
            bool secure = false;
            g_manager->DecodeServerInfo(current, encoded, name, type, address, port, secure,
                                        build);
        } else if (which == 1) {
            std::string first, second, password;
            g_manager->DecodeLoginInfo(current, encoded, first, second, password);
        } else {
            std::int64_t seconds = 0;
            int number = 0;
            bool flag = false;
            g_manager->DecodeExtraInfo(current, encoded, seconds, number, flag);
        }
    } catch (const std::runtime_error&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    nexlog::StderrOff();
    // The keys live in memory once made; the folder that held them is not needed afterwards.
    QTemporaryDir folder;
    g_manager = std::make_unique<SecurityManager>();
    g_manager->SetKeyFolder(QDir(folder.path()));
    g_manager->lsRsaInit();
    g_manager->userRsaInit();
    return 0;
}

// The first byte picks one path, so that each input pays for one refusal (a thrown exception,
// the costliest step under AddressSanitizer) rather than for every path's:
//   0: the rest as a token through the launch's checks, and, when it holds the separators of a
//      payload and no signature, the same payload signed, to get past the signature;
//   1 to 3: the rest through the server, login or extra decoder, as it is;
//   4 to 6: the same with the rest Base64-encoded first, since raw bytes seldom decode as
//      Base64 and the fields' parser would otherwise see no text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int path = data[0] % 7;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (path == 0) {
        Launch(input);
        if (input.find('.') == std::string::npos && input.find(':') != std::string::npos &&
            input.find('|') != std::string::npos) {
            std::string signature;
            if (g_manager->Sign(data + 1, size - 1, signature)) Launch(input + "." + signature);
        }
    } else if (path <= 3) {
        DecodePart(path - 1, input);
    } else {
        DecodePart(path - 4, Base64Encode(input));
    }
    return 0;
}
