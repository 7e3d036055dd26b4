#pragma once

#include "server/ServerCertificateCheck.h"

#include <string>

struct ssl_st;
struct x509_st;

namespace korvane {

// A certificate's SHA-256 fingerprint as fingerprintText writes it; empty for none.
std::string certificateSha256(x509_st* certificate);
// What the technician's texts show of a certificate.
CertificateFacts certificateFacts(x509_st* certificate);

// Hooks `check` into `session` before its first handshake, so that every
// handshake judges the chain the moment it arrives, before the client
// answers it: the authorities and the host name (check.host()) with
// OpenSSL's verification, the pin on the leaf. The check must outlive the
// session; nothing is hooked while it checks nothing.
void attachCertificateCheck(ServerCertificateCheck& check, ssl_st* session);

// Once a handshake of `session` is done: false (with the refusal set) when
// the check refused it, or a pin is set and no certificate matches.
bool certificateCheckAccepts(ServerCertificateCheck& check, ssl_st* session);

}  // namespace korvane
