#pragma once

#include "tests/support/TempDir.h"

#include <string>

namespace korvane::test {

// The certificate-check PKI of make-test-pki.sh, made once in a folder of
// its own with the openssl program (see the script for what each file is).
class TestPki {
public:
    TestPki();
    // False when the openssl program is missing or failed; why() says which.
    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    std::string file(const std::string& name) const { return dir_.file(name); }
    // SHA-256 of a PEM certificate file's first certificate, as
    // `openssl x509 -fingerprint -sha256` prints it after the "=".
    std::string fingerprint(const std::string& name) const;

private:
    TempDir dir_;
    bool ready_ = false;
    std::string why_;
};

}  // namespace korvane::test
