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

void DecodeParts(const std::string& encoded) {
    bool current = false;
    try {
        std::string name, address, build;
        int type = 0, port = 0;
        bool secure = false;
        g_manager->DecodeServerInfo(current, encoded, name, type, address, port, secure, build);
    } catch (const std::runtime_error&) {
    }
    try {
        std::string first, second, password;
        g_manager->DecodeLoginInfo(current, encoded, first, second, password);
    } catch (const std::runtime_error&) {
    }
    try {
        std::int64_t seconds = 0;
        int number = 0;
        bool flag = false;
        g_manager->DecodeExtraInfo(current, encoded, seconds, number, flag);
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Launch(input);
    // Signed, a payload gets past the signature to the splitting and the decoding behind it.
    if (input.find('.') == std::string::npos && input.find(':') != std::string::npos &&
        input.find('|') != std::string::npos) {
        std::string signature;
        if (g_manager->Sign(data, size, signature)) Launch(input + "." + signature);
    }
    // Raw bytes seldom decode as Base64: their Base64 puts arbitrary text before the fields'
    // parser.
    DecodeParts(input);
    DecodeParts(Base64Encode(input));
    return 0;
}
