// What an open secure channel negotiated, for the technician's diagnosis.
#include "server/SecureChannel.h"

#include "server/posix/CertificateCheck.h"
#include "server/posix/SecureChannelSession.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace korvane {

// Empty while the channel is not connected or has no session.
std::string SecureChannel::protocolVersion() const {
    return connected_ && session_->ssl != nullptr ? SSL_get_version(session_->ssl) : std::string();
}

std::string SecureChannel::cipherName() const {
    if (!connected_ || session_->ssl == nullptr) return {};
    const char* name = SSL_get_cipher_name(session_->ssl);
    return name != nullptr ? name : std::string();
}

std::string SecureChannel::serverCertificateSha256() const {
    if (!connected_ || session_->ssl == nullptr) return {};
    // The get0 call takes no reference, so there is nothing to free here.
    return certificateSha256(SSL_get0_peer_certificate(session_->ssl));
}

std::vector<CertificateFacts> SecureChannel::serverCertificateChain() const {
    std::vector<CertificateFacts> chain;
    if (!connected_ || session_->ssl == nullptr) return chain;
    // Prefers the chain as verified, leaf first; when that chain is empty it falls back to the
    // chain as the server sent it.
    STACK_OF(X509)* certificates = SSL_get0_verified_chain(session_->ssl);
    if (certificates == nullptr || sk_X509_num(certificates) == 0) certificates = SSL_get_peer_cert_chain(session_->ssl);
    for (int i = 0; certificates != nullptr && i < sk_X509_num(certificates); ++i)
        chain.push_back(certificateFacts(sk_X509_value(certificates, i)));
    return chain;
}

}  // namespace korvane
