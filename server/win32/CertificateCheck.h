#pragma once

#include "server/ServerCertificateCheck.h"
#include "server/win32/SecurityCredential.h"

#include <wincrypt.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// SHA-256 of a certificate's DER encoding, with CryptoAPI, as fingerprintText
// writes it; empty when it cannot be computed.
std::string derSha256(const unsigned char* der, std::size_t length);

// The leaf certificate the server showed on `context`, its store holding
// what else the server sent; null when there is none. The caller frees it.
PCCERT_CONTEXT remoteCertificate(const SecurityCredential& credential, CtxtHandle& context);

// The fingerprint of the leaf certificate the server showed on `context`;
// empty when there is none.
std::string leafCertificateSha256(const SecurityCredential& credential, CtxtHandle& context);

// What `certificate` says about itself, written as the Linux side writes it.
CertificateFacts certificateFacts(PCCERT_CONTEXT certificate);

// The certificates of PEM text in a new memory store; null, with `problem`
// set, when a block does not decode or there is none.
HCERTSTORE pemCertificateStore(const std::string& pem, std::string& problem);

// True when one of `names` ("DNS:name", "IP:address") names `host`: a DNS
// name equal but for case, or whose "*" first label stands for one label of
// the host; an address (IPv4 or IPv6) equal to an IP entry.
bool namesHost(const std::vector<std::string>& names, const std::string& host);

// True when `host` is an IPv4 or IPv6 address rather than a name.
bool isAddress(const std::string& host);

// One certificate of a built chain as the engine judged it.
struct ChainElement {
    CertificateFacts facts;
    DWORD trustErrors = 0;  // its own CERT_TRUST_STATUS.dwErrorStatus
    bool selfIssued = false;
};

// What the chain engine and the SSL policy said about a server's chain.
struct ChainFindings {
    std::vector<ChainElement> chain;  // the first simple chain, leaf first
    DWORD trustErrors = 0;            // the whole chain's dwErrorStatus
    DWORD policyError = 0;            // CERT_CHAIN_POLICY_STATUS.dwError
    bool endsAtAnAuthority = true;    // the last certificate is one of the authorities the site gave
};

struct ChainVerdict {
    bool passed = true;
    CertificateProblem problem = CertificateProblem::other;
    std::size_t element = 0;  // the certificate the refusal names
    std::string detail;       // for CertificateProblem::other
};

// The first reason to refuse `findings` for `host` at `now` (seconds since
// 1970), in the order the Linux side meets them: trust, host, dates.
ChainVerdict judgeChain(const ChainFindings& findings, const std::string& host, int64_t now);

// The site's whole check of `leaf` (null when the server showed none):
// chain and host when authorities are set, then the pin. False with the
// refusal recorded in `check`; `verified` gets the chain as it was built.
bool acceptServerCertificate(ServerCertificateCheck& check, PCCERT_CONTEXT leaf,
                             std::vector<CertificateFacts>& verified);

// The chain as the server sent it: `leaf`, each issuer found in its store
// after it, then whatever else the store holds.
std::vector<CertificateFacts> sentChain(PCCERT_CONTEXT leaf);

// Now, in seconds since 1970.
int64_t secondsNow();

}  // namespace korvane
