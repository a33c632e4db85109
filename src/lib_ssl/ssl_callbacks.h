// The TLS layer's diagnostic lines and the callbacks it hands OpenSSL.
#pragma once

#include "lib_base/stringz.h"
#include "lib_ssl/ssl.h"

#include <QByteArray>
#include <atomic>
#include <cstddef>

#include <openssl/ssl.h>

// The chain depth up to which a failed verification is not reported as too long a chain.
constexpr int verifyDepth = 5;
// The outcome of the last failed verification: 0, or 22 (X509_V_ERR_CERT_CHAIN_TOO_LONG) when it
// failed deeper than verifyDepth.
extern std::atomic<int> lastVerifyError;

// A message text of the TLS layer through the translation lookup, in the local code page.
QByteArray SslText(const char* text);
// One diagnostic line to the log hook, at the level its prefix names.
[[gnu::format(printf, 2, 3)]] void SslLog(unsigned char level, const char* format, ...);

// Writes OpenSSL's error queue (three lines per entry, emptying it) when Verbose is on and the
// result's kind is not SSL_ERROR_SYSCALL. Returns the result.
int LogSslError(const SSLConfiguration& configuration, int result, SSL* ssl);

// The record trace of one TLS record, and the callback that writes it to the process log.
tString MessageTraceText(int write, int version, int contentType, const unsigned char* bytes,
                         std::size_t length);
void MessageCallback(int write, int version, int contentType, const void* bytes, std::size_t length,
                     SSL* ssl, void* argument);
// The handshake state trace.
void InfoCallback(const SSL* ssl, int where, int value);
// OpenSSL's verdict on each certificate of the chain, with the lines for the usual failures.
int VerifyCallback(int ok, X509_STORE_CTX* store);
// data points to a tString holding the pass phrase; none gives 0.
int ClientPemPasswordCallback(char* buffer, int size, int rwflag, void* data);
