#include "key_store_fixture.h"

#include "platform/log.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>

namespace sectest {

namespace {

std::optional<std::string> GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void PutEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

} // namespace

TempHome::TempHome() : oldHome_(GetEnv("HOME")) {
    PutEnv("HOME", dir_.Path());
}

TempHome::~TempHome() {
    PutEnv("HOME", oldHome_);
}

LogCapture::LogCapture() {
    nexlog::Reset();
    if (!nexlog::AddFile(dir_.File("run.log").c_str(), true, nexlog::Verbosity_9))
        throw std::runtime_error("cannot open the test log");
    nexlog::StderrOff();
}

LogCapture::~LogCapture() {
    nexlog::Reset();
}

std::string LogCapture::Text() const {
    return testsupport::ReadFile(dir_.File("run.log"));
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value)
    : name_(name), old_(GetEnv(name)) {
    PutEnv(name_, value);
}

ScopedEnv::~ScopedEnv() {
    PutEnv(name_, old_);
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
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return unsigned(st.st_mode & 07777);
}

} // namespace sectest
