#pragma once

#include "platform/InstallationConfig.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// What a certificate says about itself, as the technician's texts show it.
struct CertificateFacts {
    std::string subject;  // one line, e.g. "CN=loadserver1.example, O=Site"
    std::string issuer;
    int64_t notBefore = 0;  // seconds since 1970, UTC
    int64_t notAfter = 0;
    std::vector<std::string> names;  // subject alternative names: "DNS:host", "IP:192.0.2.1"
    std::string sha256;              // as fingerprintText writes it
};

// Why a certificate was refused.
enum class CertificateProblem {
    untrustedIssuer,
    selfSigned,
    expired,
    notYetValid,
    wrongHost,
    pinMismatch,
    other,
};

// The site's check of the load server's certificate at one secure channel:
// every handshake, renegotiations included, judges the chain the server
// shows before the client sends any data. Each platform's secure channel
// does the chain and host verification with its own engine and reports here
// what failed; this class keeps the policy, judges the pin and words the
// refusal as one line a technician can read to a support desk.
class ServerCertificateCheck {
public:
    void configure(const ServerCertificatePolicy& policy) { policy_ = policy; }
    const ServerCertificatePolicy& policy() const { return policy_; }
    bool checksNothing() const { return policy_.checksNothing(); }
    bool checksAuthorities() const { return policy_.authorities != ServerAuthorities::none; }
    bool checksPin() const { return !policy_.pins.empty(); }

    // At the start of every handshake with `host`: forgets the last refusal.
    void startHandshake(const std::string& host) {
        host_ = host;
        refusal_.clear();
    }
    // The host name or address the chain must name.
    const std::string& host() const { return host_; }

    // True when no pin is set or `receivedFingerprint` (fingerprintText form;
    // empty when no certificate came) is one of the pinned; else false, refused.
    bool checkPin(const std::string& receivedFingerprint);
    // Records the first refusal of a handshake; later ones keep the first.
    void refuse(CertificateProblem problem, const CertificateFacts& certificate, const std::string& detail = {});

    // Why the last handshake's certificate was refused; empty when it was not.
    const std::string& refusal() const { return refusal_; }
    // Whose authorities the chain must verify to, for texts.
    std::string authoritiesText() const;
    // What passed, for a diagnosis after a successful handshake.
    std::string passedText() const;

private:
    ServerCertificatePolicy policy_;
    std::string host_;
    std::string refusal_;
};

// 64 hexadecimal digits as colon-separated pairs.
std::string colonSeparatedFingerprint(const std::string& hexDigits);

// A digest as `openssl x509 -fingerprint -sha256` writes it: upper-case
// hexadecimal pairs separated by colons.
std::string fingerprintText(const unsigned char* digest, std::size_t length);

// "2026-12-13 14:20:00 UTC".
std::string utcDateText(int64_t secondsSinceEpoch);

// Whole days from `now` until `notAfter`; negative once it has passed.
int64_t daysLeft(int64_t notAfter, int64_t now);

}  // namespace korvane
