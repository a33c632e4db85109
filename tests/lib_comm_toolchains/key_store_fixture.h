// Shared helpers of the security manager's tests: a temporary HOME, the log caught in a file, and
// tokens minted with the key store of the current HOME.
#pragma once

#include "lib_comm_toolchains/security_manager.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <optional>
#include <string>

namespace sectest {

// Points HOME at a fresh folder for the object's life, then restores it.
class TempHome {
public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Path() const { return dir_.Path(); }
    std::string KeyFolder() const { return dir_.Path() + "/.durizev"; }
    std::string KeyFile(const std::string& name) const { return KeyFolder() + "/" + name; }

private:
    testsupport::TempDir dir_;
    testsupport::ScopedEnv home_;
};

// Sends the process log, at full verbosity, into a file for the object's life.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const;
    bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    testsupport::TempDir dir_;
};

using testsupport::ScopedEnv;

// Starts the process-wide security manager on the current HOME, as the adapter does.
SecurityManager& Start();

struct ServerFields {
    std::string name = "srv";
    int type = 2;
    std::string address = "10.0.0.5";
    int port = 1234;
    bool secure = true;
    std::string build = "7.00.170117A";
};

// A token for the fields, signed with the current key store, with the login part of the password.
std::string MintToken(const SecurityManager& manager, const ServerFields& fields = {},
                      const std::string& password = "s3cret");

bool Authentic(const SecurityManager& manager, const std::string& token);

// The names in the folder, sorted.
std::string Listing(const std::string& folder);

// The file's permission bits.
unsigned Mode(const std::string& path);

} // namespace sectest
