#pragma once

#include "server/SecureChannel.h"
#include "server/win32/SecurityCredential.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// A security context of the Schannel package, driven through the function
// table of the process-wide security interface.
struct SecureChannel::Session {
    explicit Session(SecureChannel& owner) : channel(owner) {}

    // Runs InitializeSecurityContextA until the handshake is done or fails,
    // reading first when `readFirst` and `firstInput` (bytes already
    // received) is empty. Bytes the package did not use (data
    // behind the last handshake token) come back in `extra`.
    SECURITY_STATUS handshakeLoop(bool readFirst, std::string_view firstInput, std::string& extra);
    // After every handshake, renegotiations included: true, with the
    // refusal as the channel's text, when the site's check refuses the
    // server's certificate.
    bool certificateRefused();

    SecureChannel& channel;
    SecurityCredential* credential = nullptr;  // the one the context was made with
    CtxtHandle context{};
    bool contextValid = false;
    // The chain the check built at the last handshake; empty when none was.
    std::vector<CertificateFacts> verifiedChain;
};

}  // namespace korvane
