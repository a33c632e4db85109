/*
 * Gives the security manager's tests a private HOME, the process log redirected into a temporary
 * file, and short wrappers that start the process-wide manager, mint and check connection tokens,
 * and read a folder's sorted names or a file's permission bits. The log and the manager are
 * process-wide, so a LogCapture or a Start affects everything after it until the next one.
 */
#include "key_store_fixture.h"

#include "platform/log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

namespace sectest {

// dir_ is declared before home_, so the folder exists before HOME is pointed at it, and on
// destruction HOME is restored before the folder goes.
TempHome::TempHome() : home_("HOME", dir_.Path()) {}

LogCapture::LogCapture() {
    // Reset first, so the lines checked come only from this capture; failing to open the file
    // throws rather than leaving a test that searches an empty log.
    nexlog::Reset();
    if (!nexlog::AddFile(dir_.File("run.log").c_str(), true, nexlog::Verbosity_9))
        throw std::runtime_error("cannot open the test log");
    nexlog::StderrOff();
}

LogCapture::~LogCapture() {
    nexlog::Reset();
}

// Reads the whole file again on each call, so Has sees lines logged since the last call too.
std::string LogCapture::Text() const {
    return testsupport::ReadFile(dir_.File("run.log"));
}

SecurityManager& Start() {
    InitSecurityManager();
    return *GetSecurityManager();
}

std::string MintToken(const SecurityManager& manager, const ServerFields& fields,
                      const std::string& password) {
    std::string server;
    std::string login;
    std::string token;
    manager.EncodeServerInfo(fields.name, fields.type, fields.address, fields.port, fields.secure,
                             fields.build, server);
    manager.EncodeLoginInfo("first", "second", password, login);
    // 7 and true are fixed, so two tokens for the same fields differ only by what the key store
    // makes of them.
    manager.MakeConnectionToken(server, login, 7, true, token);
    return token;
}

bool Authentic(const SecurityManager& manager, const std::string& token) {
    bool authentic = false;
    manager.IsAuthentic(token, authentic);
    return authentic;
}

std::string Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string text;
    // Names are joined by single spaces in sorted order, e.g. "lsKey.bin prv.bin pub.bin
    // userKey.bin"; an empty folder gives "".
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    // A failed stat gives 0, which no expected mode equals; the 07777 mask keeps the permission
    // bits, e.g. 0700 for the key folder.
    if (stat(path.c_str(), &st) != 0) return 0;
    return unsigned(st.st_mode & 07777);
}

} // namespace sectest
