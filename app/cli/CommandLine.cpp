/*
 * Parses the program's command line and dispatches to a subcommand. --config and --trace are taken
 * anywhere; --help, --version and unknown options are recognised only before the command name, and
 * everything after the name goes to the command. runCommandLine prints the timing notice, handles
 * version and help, and finds the named Subcommand. It rejects bad COM port values for that
 * command through checkPortOptions, installs the trace if asked, and returns the command's exit
 * status.
 */
#include "app/cli/CommandLine.h"

#include "app/cli/StderrTrace.h"

#include "platform/ComPortDevices.h"
#include "platform/InstallationConfig.h"
#include "platform/TimingTable.h"
#include "platform/Version.h"

#include <cstdio>

namespace korvane {
namespace {

// The help text goes to stdout for --help and to stderr on usage errors; commands are listed in
// the order subcommands() gives.
void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: korvane-load [--config FILE] [--trace] COMMAND [ARGS]\n"
                 "       korvane-load --help | --version\n\n"
                 "Loads and checks payment PIN pads without the desktop window.\n\n");
    if (subcommands().empty()) {
        std::fprintf(out, "This build has no commands yet.\n");
    } else {
        std::fprintf(out, "Commands:\n");
        for (const Subcommand& command : subcommands())
            std::fprintf(out, "  korvane-load %-44s %s\n", command.usage.c_str(), command.summary.c_str());
    }
    std::fprintf(out,
                 "\nCommon options:\n"
                 "  --config FILE   installation configuration (else %s,\n"
                 "                  else %s)\n"
                 "  --trace         print every frame and byte on the pad link to standard error\n"
                 "\nThe load server's certificate (optional keys of the configuration's [load-server]):\n"
                 "  server-ca = system          the chain must verify to the system's authorities\n"
                 "  server-ca-file = PATH       ... or to the authorities in this PEM file\n"
                 "                              (either: and the certificate must be in date and name the host)\n"
                 "  server-certificate-sha256 = FP[, FP]  one of these SHA-256 fingerprints\n"
                 "  None set: no certificate is checked. `korvane-load check` shows what the server sends.\n"
                 "\nExit status: 0 success, 1 failure, 2 usage or configuration error.\n",
                 installationConfigEnvForHelp().c_str(), defaultInstallationConfigPathForHelp().c_str());
}

// Accepts one to three decimal digits within kFirstComPort to kLastComPort, so "007" is 7. "1000"
// and "" fail the length test and "+5" fails at its first character. The length limit keeps number
// far from overflow.
bool isComPortNumber(const std::string& text) {
    if (text.empty() || text.size() > 3) return false;
    int number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    return number >= kFirstComPort && number <= kLastComPort;
}

// The window's port field can hold nothing else, so the command line may not
// either: a command that would only fail at the port is never started. A
// missing value is left to the command, which says what it needs.
int checkPortOptions(const Subcommand& command, const std::vector<std::string>& args) {
    // For each argument, every port option of the command is tried; a valid value breaks out to
    // the next argument, which ++i has already skipped when the value was separate.
    for (std::size_t i = 0; i < args.size(); ++i) {
        for (const std::string& option : command.portOptions) {
            std::string value;
            // A bare option as the last argument has no value and matches neither branch, so it is
            // left for the command to report.
            if (args[i] == option && i + 1 < args.size()) {
                value = args[++i];
            } else if (args[i].rfind(option + "=", 0) == 0) {
                value = args[i].substr(option.size() + 1);
            } else {
                continue;
            }
            // Example: "--port=abc" yields "abc", which fails at its first letter and ends with a
            // usage error naming the allowed range.
            if (isComPortNumber(value)) break;
            std::fprintf(stderr,
                         "korvane-load %s: %s takes a COM port number from %d to %d, not \"%s\"\n"
                         "Usage: korvane-load %s\n",
                         command.name.c_str(), option.c_str(), kFirstComPort, kLastComPort, value.c_str(),
                         command.usage.c_str());
            return kExitUsage;
        }
    }
    return kExitSuccess;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
    CommonOptions common;
    std::string commandName;
    std::vector<std::string> rest;
    bool wantHelp = false;
    bool wantVersion = false;
    // Once a command name is seen, --help, --version and other dashed words become the command's
    // arguments, while --config and --trace are still taken as common options.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--config") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "korvane-load: --config needs a file name\n");
                return kExitUsage;
            }
            common.configPath = argv[++i];
        } else if (argument.rfind("--config=", 0) == 0) {
            common.configPath = argument.substr(9);
        } else if (argument == "--trace") {
            common.trace = true;
        } else if (commandName.empty() && (argument == "--help" || argument == "-h")) {
            wantHelp = true;
        } else if (commandName.empty() && argument == "--version") {
            wantVersion = true;
        } else if (commandName.empty() && !argument.empty() && argument[0] == '-') {
            std::fprintf(stderr, "korvane-load: unknown option \"%s\"\n", argument.c_str());
            printUsage(stderr);
            return kExitUsage;
        } else if (commandName.empty()) {
            commandName = argument;
        } else {
            rest.push_back(argument);
        }
    }

    // The timing table's notice, if any, goes to standard error before anything else, even before
    // the version.
    const std::string& notice = TimingTable::instance().notice();
    if (!notice.empty()) std::fprintf(stderr, "%s\n", notice.c_str());

    // --version wins over --help when both are given.
    if (wantVersion) {
        std::printf("korvane-load %s\n", kProgramVersion);
        return kExitSuccess;
    }
    if (wantHelp) {
        printUsage(stdout);
        return kExitSuccess;
    }
    if (commandName.empty()) {
        printUsage(stderr);
        return kExitUsage;
    }
    // The first subcommand with the name runs; a bad port value stops it with status 2 before the
    // command prints anything.
    for (const Subcommand& command : subcommands()) {
        if (command.name != commandName) continue;
        if (checkPortOptions(command, rest) != kExitSuccess) return kExitUsage;
        // Once for every subcommand: those that never open a pad simply print nothing.
        if (common.trace) installStderrTrace();
        // The command's own exit status becomes the program's.
        return command.run(common, rest);
    }
    std::fprintf(stderr, "korvane-load: unknown command \"%s\"\n", commandName.c_str());
    printUsage(stderr);
    return kExitUsage;
}

}  // namespace korvane
