/*
 * Keeps one process-wide text of the last certificate verification failure, behind a mutex. Record
 * overwrites the text, Clear empties it, and Last returns a copy.
 */
#include "lib_ssl/certificate_failure.h"

#include <mutex>

#include <openssl/x509.h>

namespace {

// Function-local statics are built on first call, so the mutex and text exist before any use from
// any thread.
std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& Failure() {
    static std::string failure;
    return failure;
}

} // namespace

std::string LastCertificateFailure() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Failure();
}

void ClearCertificateFailure() {
    std::lock_guard<std::mutex> lock(Mutex());
    Failure().clear();
}

void RecordCertificateFailure(long verifyResult) {
    if (verifyResult == X509_V_OK) return;
    const std::string text = std::string(X509_verify_cert_error_string(verifyResult)) + " (" +
                             std::to_string(verifyResult) + ")";
    std::lock_guard<std::mutex> lock(Mutex());
    Failure() = text;
}
