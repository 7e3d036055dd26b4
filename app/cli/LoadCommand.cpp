/*
 * Runs the command-line "load" subcommand, which loads a pad the way pressing its model button in
 * the desktop window does. runLoad first lets takePromptOption consume the options that answer
 * prompts, and parses the rest into StationControls and a model caption. It then matches the
 * caption to a model button and starts the security services from the installation config. Finally
 * it presses that button on a LoadStation driven by a ConsoleOperator. The station's reported
 * outcome is printed as an "outcome:" line and becomes the exit status.
 */
#include "app/cli/LoadCommand.h"

#include "app/cli/ConsoleOperator.h"
#include "platform/InstallationConfig.h"
#include "platform/Tick.h"
#include "platform/TimerResolution.h"
#include "server/OutcomeCodes.h"
#include "workflows/LoadStation.h"
#include "workflows/ModelButtons.h"
#include "workflows/ModelSelection.h"
#include "workflows/SecurityStartup.h"

#include <cstdio>
#include <string>

namespace korvane {
namespace {

constexpr const char* kUsage =
    "load --model \"CAPTION\" --port N --connection serial|usb [--pci-version v3|v4] [--disable-bin-whitelist]\n"
    "                   [--new-port N] [--download-mode-ready]";

// Prints the reason and the whole usage text to standard error and returns kExitUsage, so callers
// can end with return usageError(...).
int usageError(const std::string& text) {
    std::fprintf(stderr, "korvane-load load: %s\nUsage: korvane-load %s\n", text.c_str(), kUsage);
    return kExitUsage;
}

// One indented, quoted line per model button caption, in modelButtons() order, so a usage error
// can list every caption accepted.
std::string captions() {
    std::string text;
    for (const ModelButton& button : modelButtons()) text += "  \"" + std::string(button.caption) + "\"\n";
    return text;
}

int runLoad(const CommonOptions& common, const std::vector<std::string>& args) {
    ConsoleAnswers answers;
    StationControls controls;
    std::string caption;
    bool haveModel = false, havePort = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        std::string error;
        // A negative count means the prompt option was malformed and error holds the reason. Zero
        // means args[i] is not one of its options, and a positive count is how many arguments it
        // consumed from i.
        const int taken = takePromptOption(args, i, answers, error);
        if (taken < 0) return usageError(error);
        if (taken > 0) {
            // Moves past the extra consumed arguments, since the loop's ++i covers the first;
            // taken 2 at i 3 leaves i at 4, and the loop moves on to 5.
            i += static_cast<std::size_t>(taken) - 1;
            continue;
        }
        // Only the three value options below need this; a flag at the end of args needs no value.
        const bool hasValue = i + 1 < args.size();
        if (argument == "--model" || argument == "--port" || argument == "--connection") {
            if (!hasValue) return usageError(argument + " needs a value");
            const std::string& value = args[++i];
            if (argument == "--model") {
                caption = value;
                haveModel = true;
            } else if (argument == "--port") {
                // Passed on as typed: the port check says what is wrong with it.
                controls.comPortText = value;
                havePort = true;
            } else if (value == "serial") {
                controls.connection = ConnectionType::serial;
            } else if (value == "usb") {
                controls.connection = ConnectionType::usb;
            } else {
                return usageError("--connection takes serial or usb");
            }
        } else if (argument == "--disable-bin-whitelist") {
            controls.disableBinWhitelist = true;
        } else {
            return usageError("unknown argument \"" + argument + "\"");
        }
    }
    // Checked after the loop, so options may come in any order, and a repeated --model or --port
    // keeps its last value.
    if (!haveModel) return usageError("--model \"CAPTION\" is missing; the captions are:\n" + captions());
    if (!havePort) return usageError("--port N is missing");
    const ModelButton* button = findModelButtonByCaption(caption);
    if (button == nullptr) return usageError("no model button reads \"" + caption + "\"; the captions are:\n" + captions());

    // Warnings are printed before the stage is checked, so they appear even when startup fails.
    const SecurityStartupResult startup = startSecurityServices(locateInstallationConfig(common.configPath));
    const InstallationConfigResult& installation = startup.installation;
    for (const std::string& warning : installation.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    // A failure at the configuration stage is reported like a usage error, straight to standard
    // error, before any console operator exists.
    if (startup.stage == SecurityStartupStage::configuration) {
        std::fprintf(stderr, "%s\n", startup.message.c_str());
        return kExitUsage;
    }

    ConsoleOperator console(answers);
    // Later-stage failures go through the console, and this path still prints an outcome line.
    if (!startup.ready()) {
        console.showMessage(startup.message);
        std::printf("outcome: none\n");
        return kExitFailure;
    }

    // Each run starts with the current tick as cache stamp and variant 0 as the last loaded one.
    uint32_t cacheStamp = tickCount();
    int lastLoadedVariant = 0;
    LoadStation station{console, installation.config, controls, cacheStamp, lastLoadedVariant, std::nullopt};
    {
        // Scoped to the button press alone, so whatever TimerResolution sets up lasts only while
        // the load runs.
        const TimerResolution fineTimer;
        pressModelButton(station, *button);
    }

    const std::optional<std::string>& outcome = station.reportedOutcome;
    std::printf("outcome: %s\n", outcome ? outcome->c_str() : "none");
    std::fflush(stdout);
    // Only kOutcomeLoaded and kOutcomeLoadNotRequired count as success; no outcome or any other
    // text gives kExitFailure.
    const bool loaded = outcome && (*outcome == kOutcomeLoaded || *outcome == kOutcomeLoadNotRequired);
    return loaded ? kExitSuccess : kExitFailure;
}

}  // namespace

Subcommand loadSubcommand() {
    return {"load", kUsage, "loads a pad as pressing its model button does", &runLoad};
}

}  // namespace korvane
