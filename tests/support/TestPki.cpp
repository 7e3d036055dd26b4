/*
 * Builds the test PKI by running the make-test-pki script with /bin/sh into the object's own
 * temporary folder, and reads certificate fingerprints back through the openssl program, giving an
 * empty string whenever openssl fails or prints no "=".
 */
#include "tests/support/TestPki.h"

#include "tests/support/ChildProcess.h"

namespace korvane::test {

TestPki::TestPki() {
    ChildProcess maker("/bin/sh", {KORVANE_TEST_PKI_SCRIPT, dir_.path()});
    const int status = maker.waitForExit(120000);
    ready_ = status == 0;
    if (!ready_) why_ = "make-test-pki.sh ended with " + std::to_string(status) + ": " + maker.standardError();
}

std::string TestPki::fingerprint(const std::string& name) const {
    ChildProcess shown("/usr/bin/env", {"openssl", "x509", "-in", file(name), "-noout", "-fingerprint", "-sha256"});
    if (shown.waitForExit(30000) != 0) return {};
    const std::string out = shown.standardOutput();
    const std::size_t equals = out.find('=');
    if (equals == std::string::npos) return {};
    return out.substr(equals + 1, out.find('\n') - equals - 1);
}

}  // namespace korvane::test
