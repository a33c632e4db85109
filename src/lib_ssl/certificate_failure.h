// Why the last TLS client handshake refused the server's certificate, kept for whoever reports
// the failed connection (the launch's failure text), since the connection thread that met it
// reports only that the connection failed.
#pragma once

#include <string>

// OpenSSL's verification result of the last handshake that failed on the certificate ("certificate
// has expired", "self-signed certificate", ...), with its number; empty when the handshakes since
// the last Clear passed the check or failed for another reason.
std::string LastCertificateFailure();
void ClearCertificateFailure();
// For the TLS socket: the verification result of a failed handshake (X509_V_OK records nothing).
void RecordCertificateFailure(long verifyResult);
