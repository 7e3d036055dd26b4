/*
 * Runs `fetch-file`: parses the file name and --output, then starts the security services from the
 * installation configuration. It fetches the named file into memory on a load worker under a
 * console progress window, so Ctrl+C cancels the download. Finally it writes the file readable by
 * its owner only and prints its version, size and MD5. Usage and configuration errors exit with 2,
 * and other failures with 1.
 */
#include "app/cli/FetchFileCommand.h"

#include "app/cli/ConsoleOperator.h"
#include "app/cli/ServerOnlyClient.h"
#include "platform/FileReplace.h"
#include "platform/InstallationConfig.h"
#include "platform/TimerResolution.h"
#include "server/HexText.h"
#include "server/LoadServerClient.h"
#include "server/Md5.h"
#include "job/LoadJob.h"
#include "workflows/LoadWorker.h"
#include "workflows/SecurityStartup.h"

#include <cstdio>
#include <memory>
#include <string>

namespace korvane {
namespace {

constexpr const char* kUsage = "fetch-file NAME --output PATH";
// A fetched file may be one of the pads' security files.
constexpr FileReaders kOutputReaders = FileReaders::ownerOnly;

// Prints the complaint and the usage to standard error and returns status 2.
int usageError(const std::string& text) {
    std::fprintf(stderr, "korvane-load fetch-file: %s\nUsage: korvane-load %s\n", text.c_str(), kUsage);
    return kExitUsage;
}

// Exactly one name is accepted and any other dashed word is an unknown option; a later --output
// replaces an earlier one.
int runFetchFile(const CommonOptions& common, const std::vector<std::string>& args) {
    std::string fileName, outputPath;
    bool haveName = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& argument = args[i];
        if (argument == "--output") {
            if (i + 1 >= args.size()) return usageError("--output needs a file name");
            outputPath = args[++i];
        } else if (argument.rfind("--output=", 0) == 0) {
            // 9 is the length of "--output=".
            outputPath = argument.substr(9);
        } else if (!argument.empty() && argument[0] == '-') {
            return usageError("unknown option \"" + argument + "\"");
        } else if (haveName) {
            return usageError("unexpected argument \"" + argument + "\"");
        } else {
            fileName = argument;
            haveName = true;
        }
    }
    if (!haveName || fileName.empty()) return usageError("the name of the file to fetch is missing");
    if (outputPath.empty()) return usageError("--output PATH is missing");

    const SecurityStartupResult startup = startSecurityServices(locateInstallationConfig(common.configPath));
    const InstallationConfigResult& installation = startup.installation;
    // Configuration warnings are printed whether or not the configuration then fails.
    for (const std::string& warning : installation.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    if (startup.stage == SecurityStartupStage::configuration) {
        std::fprintf(stderr, "%s\n", startup.message.c_str());
        return kExitUsage;
    }

    ConsoleOperator console(ConsoleAnswers{});
    // A valid configuration whose services did not start is a failure with status 1, reported as a
    // message box would be.
    if (!startup.ready()) {
        console.showMessage(startup.message);
        return kExitFailure;
    }

    ByteArray file;
    LoadJob job;
    job.downloadTarget = &file;
    ServerOnlyClient client(installation.config, &job);
    bool fetched = false;
    {
        // Held for the whole fetch and released at the end of the block.
        const TimerResolution fineTimer;
        // On a worker, as in a load, so Ctrl+C reaches the download as a Cancel.
        const std::unique_ptr<ProgressView> progress = console.openProgressWindow();
        progress->show();
        // The job carries the window's handle for the worker's status posts.
        job.progressWindow = progress->handle();
        const WorkerEntry fetch = [&](LoadJob&) {
            fetched = client.FetchFile(fileName);
            return fetched ? 0 : 1;
        };
        // If the worker reports failure, the command ends with status 1 and prints nothing further
        // here.
        if (!runLoadWorker(console, job, fetch, LoadFamily::ingenico)) return kExitFailure;
        // Cleared before the progress window is destroyed at the end of the block.
        job.progressWindow = ProgressWindowHandle();
    }
    if (!fetched) {
        console.showMessage(client.LastErrorText());
        return kExitFailure;
    }

    // The whole file is written through replaceFile with owner-only readers.
    if (!replaceFile(outputPath, std::string(file.begin(), file.end()), kOutputReaders)) {
        std::fprintf(stderr, "korvane-load fetch-file: cannot write %s\n", outputPath.c_str());
        return kExitFailure;
    }
    // The MD5 is taken over the fetched bytes and printed in hex, with the version the job
    // recorded.
    const Md5::Digest digest = Md5::digest(file.data(), file.size());
    std::printf("Version: %s\nSize: %zu bytes\nMD5: %s\nWritten to %s\n", job.fetchedVersion.c_str(), file.size(),
                HexEncode(digest.data(), digest.size()).c_str(), outputPath.c_str());
    return kExitSuccess;
}

}  // namespace

Subcommand fetchFileSubcommand() {
    return {"fetch-file", kUsage, "one named file from the load server, with its version, size and MD5",
            &runFetchFile};
}

}  // namespace korvane
