/*
 * Serves certificates, a private key, chain certificates and DH parameters from PEM files whose
 * paths and pass phrases come from a role map. Each getter looks up its keys with FindParameter,
 * reports a missing map or key through StoreError, and returns null or empty. GetCertificate alone
 * keeps state between calls: fCert holds an open file while it walks a file of several
 * certificates, and bRewind says whether the next call starts again from the top. The destructor
 * closes a walk left open.
 */
#include "lib_ssl/certificate_access_default.h"

#include "lib_base/logmsg.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <openssl/bio.h>
#include <openssl/pem.h>

namespace {

// The whole file, or false when it does not open.
bool ReadWhole(const std::string& path, std::string& bytes) {
    // Reads in 4096-byte chunks until fread returns 0; the result is true once the file opened, so
    // an empty file gives true with nothing appended.
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, n);
    std::fclose(file);
    return true;
}

// The pass phrase given to OpenSSL's certificate reader: never a null pointer, so that its
// default callback never falls back to asking on the console.
void* PassPhraseData(const std::string& passPhrase) {
    // The pointer is the caller's string's own buffer, so it stays usable only while that string
    // lives unchanged; each caller keeps its string alive across the OpenSSL read.
    return const_cast<char*>(passPhrase.c_str());
}

} // namespace

CertificateAccessDefault::~CertificateAccessDefault() {
    // Set only while GetCertificate is part way through a file of two or more certificates.
    if (fCert != nullptr) {
        StoreLog(LOG_LEVEL_DEBUG, "\n[DEBUG][STORE] %s.\n",
                 "[CertificateAccessDefault::~CertificateAccessDefault()] => Closing fCert - File "
                 "Pointer");
        std::fclose(fCert);
        fCert = nullptr;
    }
}

bool CertificateAccessDefault::HasPrivateKey(const CertificateParameters* parameters) {
    if (parameters == nullptr) return false;
    const std::string* key = FindParameter(parameters, "key.filename");
    // An empty "key.filename" counts as no key, the same as a missing one.
    return key != nullptr && !key->empty();
}

int CertificateAccessDefault::PemPasswordCallback(char* buffer, int size, int, void* userData) {
    // Copies at most size bytes and writes no terminator, since OpenSSL takes the returned count
    // as the length. With null user data it returns 0, an empty phrase, so an encrypted key fails
    // to load.
    if (userData == nullptr || buffer == nullptr || size <= 0) return 0;
    const char* text = static_cast<const char*>(userData);
    int n = static_cast<int>(std::strlen(text));
    // Example: a 10-character phrase with size 8 copies 8 bytes and returns 8.
    if (n > size) n = size;
    std::memcpy(buffer, text, static_cast<std::size_t>(n));
    return n;
}

X509* CertificateAccessDefault::GetCertificate(const CertificateParameters* parameters) {
    if (parameters == nullptr) {
        StoreError("Null Configuration Parameter.\n");
        return nullptr;
    }
    const std::string* fileName = FindParameter(parameters, "cert.filename");
    if (fileName == nullptr) {
        StoreError("Parameter \"filename\" not found. Please refer to the documentation.");
        return nullptr;
    }
    const std::string* password = FindParameter(parameters, "cert.password");
    const std::string passPhrase = password != nullptr ? *password : std::string();

    // A first pass on its own handle counts the certificates in the file, freeing each one, so the
    // walk below knows whether to keep fCert open.
    FILE* counting = std::fopen(fileName->c_str(), "rb");
    if (counting == nullptr) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "\n[ERROR][STORE] %s [%d] [%s].", "Certificate opening failed.", errno,
               fileName->c_str());
        return nullptr;
    }
    int count = 0;
    while (X509* certificate =
               PEM_read_X509(counting, nullptr, nullptr, PassPhraseData(passPhrase))) {
        X509_free(certificate);
        ++count;
    }
    std::fclose(counting);

    // A fresh walk opens the file; during a walk fCert already sits just after the last
    // certificate returned.
    if (bRewind && fCert == nullptr) {
        fCert = std::fopen(fileName->c_str(), "rb");
        if (fCert == nullptr) {
            logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
                   "\n[ERROR][STORE] %s [%d] [%s].", "Certificate opening failed", errno,
                   fileName->c_str());
            return nullptr;
        }
    }
    X509* certificate = PEM_read_X509(fCert, nullptr, nullptr, PassPhraseData(passPhrase));
    if (certificate == nullptr) {
        // Nothing at the start of a fresh walk means the file holds no readable certificate.
        if (bRewind) {
            StoreLog(LOG_LEVEL_ERROR, "\n[ERROR][STORE] %s.\n", "Certificate not found");
            return nullptr;
        }
        // Past the last certificate the walk ends and the next call starts from the first again.
        // Example with three certificates: calls one to three return them in order, the fourth
        // returns null, and the fifth returns the first.
        std::fclose(fCert);
        fCert = nullptr;
        bRewind = true;
        StoreLog(LOG_LEVEL_INFO, "\n[INFO ][STORE] %s.\n",
                 "There are no more certicates in the file");
        return nullptr;
    }
    // A file with a single certificate is reopened on every call, so each call returns that same
    // certificate.
    if (count < 2) {
        std::fclose(fCert);
        fCert = nullptr;
        bRewind = true;
    } else {
        bRewind = false;
    }
    return certificate;
}

EVP_PKEY* CertificateAccessDefault::GetPrivateKey(const CertificateParameters* parameters) {
    if (parameters == nullptr) {
        StoreError("Configuration parameter null.\n");
        return nullptr;
    }
    const std::string* fileName = FindParameter(parameters, "key.filename");
    if (fileName == nullptr) {
        StoreError("Parameter \"filepath\" not found. Please refer to the documentation.");
        return nullptr;
    }
    FILE* file = std::fopen(fileName->c_str(), "rb");
    if (file == nullptr) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "\n[ERROR][STORE] %s [%s].", "Certificate open failure", fileName->c_str());
        return nullptr;
    }
    const std::string* password = FindParameter(parameters, "key.password");
    EVP_PKEY* key;
    // Without a password, the class callback gets null user data and answers with an empty phrase.
    if (password == nullptr || password->empty())
        key = PEM_read_PrivateKey(file, nullptr, &PemPasswordCallback, nullptr);
    else
        key = PEM_read_PrivateKey(file, nullptr, nullptr, PassPhraseData(*password));
    // The file is closed on both paths; a returned key belongs to the caller.
    if (key == nullptr) StoreError("Certificate not allowed to read private key.\n");
    std::fclose(file);
    return key;
}

tString CertificateAccessDefault::GetCertificateText(const CertificateParameters* parameters) {
    if (parameters == nullptr) {
        StoreError("Configuration parameter null.\n");
        return tString();
    }
    const std::string* fileName = FindParameter(parameters, "cert.filename");
    if (fileName == nullptr) {
        StoreError("Parameter \"filename\" not found. Please refer to the documentation.");
        return tString();
    }
    std::string bytes;
    if (!ReadWhole(*fileName, bytes)) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "\n[ERROR][STORE] %s [%s].", "Certificate open failure", fileName->c_str());
        return tString();
    }
    // An empty file gives the same empty text as a failure.
    return bytes.empty() ? tString() : tString(bytes.data(), static_cast<int>(bytes.size()));
}

bool CertificateAccessDefault::GetCACertificates(const CertificateParameters* parameters,
                                                 std::vector<X509*>& list) {
    if (parameters == nullptr) {
        StoreError("Configuration parameter null.\n");
        return false;
    }
    // A role map that carries "key.password" returns true here and leaves the list as it was.
    if (FindParameter(parameters, "key.password") != nullptr) return true;
    const std::string* fileName = FindParameter(parameters, "cert.filename");
    if (fileName == nullptr) {
        StoreError("Parameter \"filename\" not found. Please refer to the documentation.");
        return false;
    }
    const std::string* password = FindParameter(parameters, "cert.password");
    const std::string passPhrase = password != nullptr ? *password : std::string();
    std::string text;
    if (!ReadWhole(*fileName, text)) {
        logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_ERROR, -1, nullptr, nullptr, nullptr,
               "\n[ERROR][STORE] %s [%s].", "Certificate open failure", fileName->c_str());
        return false;
    }
    static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
    static const std::string kEnd = "-----END CERTIFICATE-----";
    // One memory BIO serves every block: each block is written into it and then read back by
    // PEM_read_bio_X509.
    BIO* memory = BIO_new(BIO_s_mem());
    std::size_t position = 0;
    // Scans for BEGIN/END marker pairs from position onward, skipping any text outside them, and
    // stops at the first BEGIN that has no END after it. Example: two certificate blocks give two
    // writes and, when both parse, two entries appended. A block that fails to write or parse is
    // skipped without an error.
    while (memory != nullptr) {
        const std::size_t begin = text.find(kBegin, position);
        if (begin == std::string::npos) break;
        const std::size_t end = text.find(kEnd, begin);
        if (end == std::string::npos) break;
        const std::size_t stop = end + kEnd.size();
        const int length = static_cast<int>(stop - begin);
        if (BIO_write(memory, text.data() + begin, length) == length) {
            if (X509* certificate =
                    PEM_read_bio_X509(memory, nullptr, nullptr, PassPhraseData(passPhrase)))
                list.push_back(certificate);
        }
        // Moves past this block's END marker, so the next search starts after it.
        position = stop;
    }
    BIO_free(memory);
    // Logged whether or not any certificate was added; the caller owns each X509 pushed onto the
    // list.
    logmsg("logmsg", LOG_FACILITY_LOCAL0, LOG_LEVEL_INFO, -1, nullptr, nullptr, nullptr,
           "\n[INFO ][STORE] %s [%s].", "Certificates loaded from", fileName->c_str());
    return true;
}

DH* CertificateAccessDefault::GetDHParameters(const CertificateParameters* parameters) {
    if (parameters == nullptr) return nullptr;
    const std::string* fileName = FindParameter(parameters, "cert.filename");
    // The DH parameters are read from the file under the certificate's key, "cert.filename".
    BIO* file = BIO_new_file(fileName != nullptr ? fileName->c_str() : "", "r");
    if (file == nullptr) return nullptr;
    // No callback or pass phrase is given; the BIO is freed whether or not parameters were read.
    DH* dh = PEM_read_bio_DHparams(file, nullptr, nullptr, nullptr);
    BIO_free(file);
    return dh;
}

tString CertificateAccessDefault::Describe(const CertificateParameters* parameters) {
    return DescribeParameters(parameters, {{"type", "Type:["},
                                           {"cert.filename", "Certificado:["},
                                           {"key.filename", "Chave Privada:["}});
}
