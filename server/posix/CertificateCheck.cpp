// The site's certificate check at an OpenSSL session.
#include "server/posix/CertificateCheck.h"

#include <ctime>
#include <memory>

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace korvane {
namespace {

// Where a session keeps the check that watches it.
int checkIndex() {
    // The index is reserved once, on first use, and is then shared by every session:
    // attachCertificateCheck stores the check's address under it, and verifyCallback reads it back
    // from the session being verified.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// True for a dotted IPv4 or textual IPv6 literal, which then has to be matched against IP address
// entries instead of DNS names.
bool isNumericAddress(const std::string& name) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

// Gives an empty string for a null name or when printing fails, so the facts simply show nothing
// for that field.
std::string nameText(const X509_NAME* name) {
    if (name == nullptr) return {};
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    // "CN=host, O=Site": the order the certificate holds, no escaping of UTF-8.
    const unsigned long flags = XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    if (!out || X509_NAME_print_ex(out.get(), name, 0, flags) < 0) return {};
    char* data = nullptr;
    // The pointer refers into the BIO's own buffer, so the text is copied into the string before
    // the unique_ptr frees the BIO on return.
    const long length = BIO_get_mem_data(out.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Seconds since the epoch, read as UTC through timegm; 0 when the time is missing or cannot be
// parsed.
int64_t timeValue(const ASN1_TIME* time) {
    std::tm parts{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return 0;
    return static_cast<int64_t>(timegm(&parts));
}

// Collects only the DNS and IP address entries, as "DNS:name" or "IP:address", and skips every
// other entry type; a certificate without the extension gives an empty list.
std::vector<std::string> alternativeNames(X509* certificate) {
    std::vector<std::string> names;
    auto* general =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (general == nullptr) return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* entry = sk_GENERAL_NAME_value(general, i);
        if (entry->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = entry->d.dNSName;
            names.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                                                 static_cast<std::size_t>(ASN1_STRING_length(dns))));
        } else if (entry->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* address = entry->d.iPAddress;
            // "?" stays in place when the address is neither 4 nor 16 bytes long, so an entry of 8
            // bytes is listed as "IP:?".
            char text[INET6_ADDRSTRLEN] = "?";
            const int length = ASN1_STRING_length(address);
            // 4 bytes are an IPv4 address and 16 bytes an IPv6 address.
            if (length == 4 || length == 16)
                inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(address), text, sizeof text);
            names.push_back(std::string("IP:") + text);
        }
    }
    // X509_get_ext_d2i hands back a decoded copy that the caller owns, so it is freed here, after
    // its strings have been copied out.
    GENERAL_NAMES_free(general);
    return names;
}

// Several issuer errors collapse into untrustedIssuer, and both host and IP mismatches into
// wrongHost; any code that is not listed becomes other.
CertificateProblem problemOf(int error) {
    switch (error) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return CertificateProblem::selfSigned;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED: return CertificateProblem::untrustedIssuer;
    case X509_V_ERR_CERT_HAS_EXPIRED: return CertificateProblem::expired;
    case X509_V_ERR_CERT_NOT_YET_VALID: return CertificateProblem::notYetValid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return CertificateProblem::wrongHost;
    default: return CertificateProblem::other;
    }
}

// OpenSSL calls this once for each certificate of the chain, from the top down to the leaf at
// depth 0, and returning 0 aborts the handshake; a session that has no check attached is refused
// outright.
int verifyCallback(int preverified, X509_STORE_CTX* store) {
    auto* session = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* check =
        session != nullptr ? static_cast<ServerCertificateCheck*>(SSL_get_ex_data(session, checkIndex())) : nullptr;
    if (check == nullptr) return 0;
    const int depth = X509_STORE_CTX_get_error_depth(store);
    X509* current = X509_STORE_CTX_get_current_cert(store);
    if (!check->checksAuthorities()) {
        // A pin alone judges the leaf; the chain itself is not verified.
        if (depth != 0) return 1;
        // In pin-only mode, clearing the error lets a leaf that OpenSSL could not verify, for
        // example a self-signed one, pass once its fingerprint matches.
        if (!check->checkPin(certificateSha256(current))) return 0;
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
    }
    // A preverified value other than 1 means OpenSSL found a fault at this certificate; the
    // refusal keeps the problem, the facts and OpenSSL's own text for the technician.
    if (preverified != 1) {
        const int error = X509_STORE_CTX_get_error(store);
        CertificateFacts facts = certificateFacts(current);
        // The host is judged on the leaf, whichever certificate is current.
        if (problemOf(error) == CertificateProblem::wrongHost) {
            // Entry 0 of the chain is the leaf, the certificate whose names were compared with the
            // host.
            STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(store);
            if (chain != nullptr && sk_X509_num(chain) > 0) facts = certificateFacts(sk_X509_value(chain, 0));
        }
        check->refuse(problemOf(error), facts, X509_verify_cert_error_string(error));
        return 0;
    }
    // With the authorities checked, a valid chain must still have its leaf pass the pin.
    if (depth == 0 && !check->checkPin(certificateSha256(current))) return 0;
    return 1;
}

// The authorities the chain must verify to; null when they cannot be had.
X509_STORE* authorityStore(const ServerCertificatePolicy& policy) {
    // The caller owns the returned store; in system mode the default paths are loaded, otherwise
    // the PEM text is read one certificate at a time until a read fails.
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return nullptr;
    if (policy.authorities == ServerAuthorities::system) {
        if (X509_STORE_set_default_paths(store) == 1) return store;
    } else {
        BIO* text = BIO_new_mem_buf(policy.authoritiesPem.data(), static_cast<int>(policy.authoritiesPem.size()));
        int added = 0;
        while (text != nullptr) {
            X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr);
            if (certificate == nullptr) break;
            // The store takes its own reference to each certificate it adds, so the local one can
            // be freed; only certificates that were added are counted.
            if (X509_STORE_add_cert(store, certificate) == 1) ++added;
            X509_free(certificate);
        }
        BIO_free(text);
        // PEM text with no readable certificate gives null, exactly as a failed load of the system
        // paths does.
        if (added > 0) return store;
    }
    X509_STORE_free(store);
    return nullptr;
}

}  // namespace

// A SHA-256 digest is 32 bytes, and the length is passed on to fingerprintText; the result is
// empty for a null certificate or when the digest cannot be computed.
std::string certificateSha256(x509_st* certificate) {
    if (certificate == nullptr) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
    return fingerprintText(digest, length);
}

// A null certificate gives default facts; otherwise each field comes from a helper that yields an
// empty text, 0 or no names when its own part cannot be read.
CertificateFacts certificateFacts(x509_st* certificate) {
    CertificateFacts facts;
    if (certificate == nullptr) return facts;
    facts.subject = nameText(X509_get_subject_name(certificate));
    facts.issuer = nameText(X509_get_issuer_name(certificate));
    facts.notBefore = timeValue(X509_get0_notBefore(certificate));
    facts.notAfter = timeValue(X509_get0_notAfter(certificate));
    facts.names = alternativeNames(certificate);
    facts.sha256 = certificateSha256(certificate);
    return facts;
}

void attachCertificateCheck(ServerCertificateCheck& check, ssl_st* session) {
    if (check.checksNothing() || session == nullptr) return;
    // The check is stored before the callback is installed, because verifyCallback finds the check
    // only through this index.
    SSL_set_ex_data(session, checkIndex(), &check);
    if (check.checksAuthorities()) {
        X509_STORE* store = authorityStore(check.policy());
        // Without its authorities nothing can verify: an empty store refuses every chain.
        if (store == nullptr) store = X509_STORE_new();
        // The session takes its own reference to the store, so freeing the local reference leaves
        // the session's copy in use.
        SSL_set1_verify_cert_store(session, store);
        X509_STORE_free(store);
        X509_VERIFY_PARAM* parameters = SSL_get0_param(session);
        // Only the subject alternative names count, as the check promises.
        X509_VERIFY_PARAM_set_hostflags(parameters,
                                        X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // An address literal is matched against the IP entries and any other text against the DNS
        // names.
        if (isNumericAddress(check.host()))
            X509_VERIFY_PARAM_set1_ip_asc(parameters, check.host().c_str());
        else
            X509_VERIFY_PARAM_set1_host(parameters, check.host().c_str(), 0);
    }
    // Peer verification is requested in every mode that checks something, so the callback's answer
    // decides each certificate.
    SSL_set_verify(session, SSL_VERIFY_PEER, &verifyCallback);
}

bool certificateCheckAccepts(ServerCertificateCheck& check, ssl_st* session) {
    // A refusal recorded by the callback during the handshake decides the result first.
    if (!check.refusal().empty()) return false;
    if (check.checksNothing()) return true;
    // SSL_get1_peer_certificate returns a reference that the caller owns, which is released below;
    // a missing certificate leaves an empty fingerprint for checkPin to judge.
    X509* certificate = session != nullptr ? SSL_get1_peer_certificate(session) : nullptr;
    bool accepted = check.checkPin(certificateSha256(certificate));
    // A verify result other than X509_V_OK still refuses the handshake in authority mode, with the
    // leaf's facts and OpenSSL's error text.
    if (accepted && check.checksAuthorities() && SSL_get_verify_result(session) != X509_V_OK) {
        const long error = SSL_get_verify_result(session);
        check.refuse(problemOf(static_cast<int>(error)), certificateFacts(certificate),
                     X509_verify_cert_error_string(error));
        accepted = false;
    }
    X509_free(certificate);
    return accepted;
}

}  // namespace korvane
