/*
 * Runs three start-up steps in order: configuration, security interface, then challenge cipher.
 * The stage is advanced before each step, so a failure leaves stage naming the step that failed
 * and message holding the text to show.
 */
#include "workflows/SecurityStartup.h"

#include "server/ChallengeCipher.h"
#include "server/SecurityInterface.h"

namespace korvane {

SecurityStartupResult startSecurityServices(const std::string& configPath) {
    SecurityStartupResult result;
    result.installation = loadInstallationConfig(configPath);
    if (!result.installation.ok) {
        result.message = result.installation.error;
        return result;
    }
    result.stage = SecurityStartupStage::securityInterface;
    if (!SecurityInterface::processWide().Initialise()) {
        result.message = kSecurityInterfaceFailedMessage;
        return result;
    }
    result.stage = SecurityStartupStage::challengeCipher;
    if (!ChallengeCipher::processWide().Initialise(result.installation.config.challengeSecret)) {
        result.message = kChallengeCipherFailedMessage;
        return result;
    }
    result.stage = SecurityStartupStage::ready;
    return result;
}

}  // namespace korvane
