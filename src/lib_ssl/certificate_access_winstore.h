// The store certificate source: one certificate, found by subject (and optionally issuer) name
// in a system certificate store, with its private key, its chain certificates or its PEM text.
// The store is platform/certstore.h's. General-map keys: "path" (store name, required), "system"
// (store location: CurrentUser, LocalMachine, Services or Users). Role-map keys: "subject"
// (required) and "issuer", each in the simple-name form (attribute values joined by ", ").
#pragma once

#include "lib_ssl/certificate_access.h"
#include "platform/certstore.h"

#include <cstdint>
#include <memory>

// A scratch text buffer: 256 bytes inline, or one heap buffer once a larger size is asked for.
class StringTemp {
public:
    StringTemp() = default;
    virtual ~StringTemp();
    StringTemp(const StringTemp&) = delete;
    StringTemp& operator=(const StringTemp&) = delete;

    char* Get() { return heap_ != nullptr ? heap_ : inline_; }
    // The current buffer when size is below the capacity; otherwise a new heap buffer of exactly
    // size bytes (an owned one before it is freed).
    char* GetBuffer(int size);
    void Free();
    int Capacity() const { return capacity_; }
    bool OnHeap() const { return heap_ != nullptr; }

private:
    char inline_[256] = {};
    int capacity_ = 255;
    char* heap_ = nullptr;
    bool owned_ = false;
};

class CertificateAccessWinStore : public CertificateAccess {
public:
    using Certificate = platform::certstore::Certificate;

    CertificateAccessWinStore();
    ~CertificateAccessWinStore() override;

    bool Configure(const CertificateParameters* parameters) override;
    CertificateParameters* GetConfiguration() override;
    // A missing "subject" raises the library's assertion (the TLS set-up's callers catch it).
    X509* GetCertificate(const CertificateParameters* parameters) override;
    // The key exported from the store; null when the store has none for the certificate.
    EVP_PKEY* GetPrivateKey(const CertificateParameters* parameters) override;
    tString GetCertificateText(const CertificateParameters* parameters) override;
    // The chains of the store that run through the certificate's issuer; true once the
    // certificate was found.
    bool GetCACertificates(const CertificateParameters* parameters,
                           std::vector<X509*>& list) override;
    DH* GetDHParameters(const CertificateParameters* parameters) override;
    tString Describe(const CertificateParameters* parameters) override;

    bool OpenStore();
    void CloseStore();
    // The one certificate of the open store with this subject (and issuer, when not empty) that
    // is valid now; null when none is, or more than one.
    Certificate FindCertificate(const tString& subject, const tString& issuer);
    bool GetSubjectName(const Certificate& certificate, tString& text);
    bool GetIssuerName(const Certificate& certificate, tString& text);
    bool IsTimeValid(const Certificate& certificate);
    // The same at a given instant; both ends of the validity count.
    static bool IsTimeValid(const Certificate& certificate, const platform::FileTime& now);

    std::uint32_t StoreLocation() const { return dwStoreLocation; }
    const tString& StorePath() const { return cPath; }
    bool StoreOpen() const { return hStore != nullptr; }

private:
    bool GetNameString(const Certificate& certificate, int which, tString& text);

    std::unique_ptr<platform::certstore::Store> hStore;
    std::uint32_t dwStoreLocation = platform::certstore::kLocationLocalMachine;
    tString cPath;
};
