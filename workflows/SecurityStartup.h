#pragma once

#include "platform/InstallationConfig.h"

#include <string>
#include <vector>

namespace korvane {

inline constexpr const char* kSecurityInterfaceFailedMessage =
    "Could Not Start SSPI \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!";
inline constexpr const char* kChallengeCipherFailedMessage =
    "Could Not Initialize Crypto \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!";

// How far the start-up got.
enum class SecurityStartupStage { configuration, securityInterface, challengeCipher, ready };

struct SecurityStartupResult {
    SecurityStartupStage stage = SecurityStartupStage::configuration;
    // Read, and valid once the stage is past `configuration`.
    InstallationConfigResult installation;
    // What the operator is shown when the stage is not `ready`: the
    // configuration's error (naming the file and the key), or a "FATAL" text.
    std::string message;

    bool ready() const { return stage == SecurityStartupStage::ready; }
};

// The start-up step every front end runs before a load can reach the server:
// reads the installation configuration at `configPath` (as found by
// locateInstallationConfig), then starts the process-wide SecurityInterface
// and ChallengeCipher with its secret. Stops at the first failure.
SecurityStartupResult startSecurityServices(const std::string& configPath);

}  // namespace korvane
