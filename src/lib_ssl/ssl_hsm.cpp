// Switching the TLS settings to a PKCS#11 token: the front gets the module, the PIN and the
// Verbose switch, and is started and stopped under the settings' lock.
#include "lib_base/logmsg.h"
#include "lib_ssl/pkcs11.h"
#include "lib_ssl/ssl.h"

namespace {

void Line(unsigned char level, const char* format, const char* text) {
    logmsg("logmsg", LOG_FACILITY_LOCAL0, level, -1, nullptr, nullptr, nullptr, format, text);
}

void Line(unsigned char level, const char* format, const char* before, const char* text,
          const char* after) {
    logmsg("logmsg", LOG_FACILITY_LOCAL0, level, -1, nullptr, nullptr, nullptr, format, before,
           text, after);
}

} // namespace

int ConfigureSSLHsm() {
    tWaiting hold(&SSLConfigurationLock());
    const SSLConfiguration* c = GetSSLConfiguration();
    if (!c->Hsm()) return 0;
    Line(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s\n", "Configuring to use HSM");
    if (c->modulePath.empty()) {
        Line(LOG_LEVEL_ERROR, "\n[ERROR][SSL] %s\n", "Criptoki Module Path not supplied");
        return 0;
    }
    Pkcs11SetModulePath(c->modulePath.c_str());
    Line(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s%s%s\n", "\tCriptoki Path : supplied (",
         c->modulePath.c_str(), ")");
    // The built-in default pass phrase is never tried on a token: a wrong PIN at every start
    // would lock a smart card.
    if (!c->passPhrase.empty() && c->passPhraseConfigured)
        Pkcs11SetPin(c->passPhrase.c_str());
    else
        Line(LOG_LEVEL_WARN, "\n[WARN ][SSL] %s\n", "PIN not supplied");
    Line(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s", "\tPIN : supplied\n");
    if (c->Verbose()) {
        Line(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s", "\tVERBOSE : ENABLE\n");
        Pkcs11SetVerbose();
    } else {
        Line(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s", "\tVERBOSE : DISABLE\n");
    }
    if (c->keyFiles[2].empty())
        Line(LOG_LEVEL_WARN, "\n[WARN ][SSL] %s\n", "Private Key Client not supplied");
    Line(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s%s%s\n", "\tPrivate Key Client: ENABLE (",
         c->keyFiles[2].c_str(), ")");
    if (c->certificateFiles[2].empty())
        Line(LOG_LEVEL_WARN, "\n[WARN ][SSL] %s\n", "Certificate Client not supplied");
    Line(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s%s%s\n", "\tCertificate Client : ENABLE (",
         c->certificateFiles[2].c_str(), ")");
    const int started = Pkcs11EngineInit();
    if (started >= 1)
        Line(LOG_LEVEL_INFO, "\n[INFO ][SSL] %s\n", "Status HSM : ENABLE");
    else
        Line(LOG_LEVEL_WARN, "\n[WARN ][SSL] %s\n", "Status HSM : DISABLE");
    return started;
}

int FinishSSLHsm() {
    tWaiting hold(&SSLConfigurationLock());
    return GetSSLConfiguration()->Hsm() ? Pkcs11EngineFinish() : 0;
}
