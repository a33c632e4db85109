/*
 * Assembles the --version text: the program line, then one indented line per library. It reads
 * runtime version calls where the library has one, and compile-time macros otherwise.
 */
#include "adapter/entry/version.h"

#include <QtGlobal>
#include <string>

#include <archive.h>
#include <ntlm.h>
#include <openssl/crypto.h>
#include <spdlog/version.h>
#include <sqlite3.h>
#include <zlib.h>

// Two levels, so that the spdlog number macros are expanded before they are turned into text.
#define NEXAL_STRINGIFY_(x) #x
#define NEXAL_STRINGIFY(x) NEXAL_STRINGIFY_(x)

std::string VersionText() {
    std::string text = "nexal-dap " NEXAL_VERSION "\n";
    const auto line = [&text](const char* name, const std::string& version) {
        text += "  ";
        text += name;
        text += ' ';
        text += version;
        text += '\n';
    };
    line("Qt", qVersion());
    line("OpenSSL", OpenSSL_version(OPENSSL_FULL_VERSION_STRING));
    line("SQLite", sqlite3_libversion());
    line("zlib", zlibVersion());
    const int archive = archive_version_number();
    // archive_version_number packs major*1000000 + minor*1000 + patch, so 3007002 reads 3.7.2.
    line("libarchive", std::to_string(archive / 1000000) + "." +
                           std::to_string(archive / 1000 % 1000) + "." +
                           std::to_string(archive % 1000));
    line("QuaZip", NEXAL_QUAZIP_VERSION);
    line("spdlog", NEXAL_STRINGIFY(SPDLOG_VER_MAJOR) "." NEXAL_STRINGIFY(
                       SPDLOG_VER_MINOR) "." NEXAL_STRINGIFY(SPDLOG_VER_PATCH));
    line("libp11", NEXAL_LIBP11_VERSION);
    // Called with null, ntlm_check_version returns the loaded library's version; the header's
    // NTLM_VERSION is used when it returns null.
    const char* ntlm = ntlm_check_version(nullptr);
    line("libntlm", ntlm != nullptr ? ntlm : NTLM_VERSION);
    return text;
}
