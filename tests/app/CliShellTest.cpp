/*
 * Runs the korvane-load program as a child process and checks what it prints and the status it
 * exits with, for version, help, usage mistakes, COM port numbers and the wait-scale notice. Each
 * test calls runCli, which takes extra environment entries for the child and waits up to 20
 * seconds for it to end. Status 2 stands for a command-line mistake, and status 1 for a command
 * that was accepted but failed.
 */
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Each entry in env overrides the child's environment for that name. The result holds the exit
// status and both output streams, which the tests compare as whole texts or search.
CliRun runCli(const std::vector<std::string>& args, std::map<std::string, std::optional<std::string>> env = {}) {
    test::ChildProcess::Options options;
    options.env = std::move(env);
    test::ChildProcess child(KORVANE_LOAD_PATH, args, options);
    const int status = child.waitForExit(20000);
    return {status, child.standardOutput(), child.standardError()};
}

TEST(KorvaneLoadShell, VersionHelpAndUsageErrors) {
    const CliRun version = runCli({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version line must match exactly, newline included.
    EXPECT_EQ(version.out, "korvane-load 1.12\n");

    const CliRun help = runCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: korvane-load"), std::string::npos);
    EXPECT_NE(help.out.find("--config FILE"), std::string::npos);

    // No arguments, an unknown command, an unknown option and --config without its value must each
    // exit 2 and print something on standard error.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"no-such-command"}, {"--bogus"}, {"--config"}}) {
        const CliRun bad = runCli(args);
        EXPECT_EQ(bad.status, 2) << (args.empty() ? "(none)" : args[0]);
        EXPECT_FALSE(bad.err.empty());
    }
}

// A number that can name no COM port is the command line's mistake, whichever
// command it is given to; a number in range goes on to the port itself.
TEST(KorvaneLoadShell, PortNumberOutsideOneTo255IsAUsageError) {
    const test::TempDir devices;  // no comN entry: nothing is ever opened
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Only 1 to 255 can name a port. 0, 256, -1, letters and trailing junk are refused at parse
    // time with status 2, and --new-port follows the same rule. 255 passes the parse and then
    // fails with 1, because the empty devices folder has no entry for it.
    const std::vector<Case> cases = {
        {{"identify", "--port", "256"}, 2},
        {{"identify", "--port", "0"}, 2},
        {{"identify", "--port=abc"}, 2},
        {{"identify", "--port", "3x"}, 2},
        {{"identify", "--port", "-1"}, 2},
        {{"check", "--port", "256"}, 2},
        {{"load", "--model", "Ingenico iPP350", "--port", "0", "--connection", "serial"}, 2},
        {{"load", "--model", "Ingenico iPP350", "--port", "1", "--connection", "serial", "--new-port", "256"}, 2},
        {{"load", "--model", "Ingenico iPP350", "--port", "1", "--connection", "serial", "--new-port=x"}, 2},
        {{"identify", "--port", "255"}, 1},
    };
    for (const Case& c : cases) {
        // The device folder is empty and the configuration file does not exist, so a number that
        // passes the parse reaches no real port and no real settings.
        const CliRun run = runCli(c.args, {{"KORVANE_DEVICE_DIR", devices.path()},
                                           {"KORVANE_LOADER_CONFIG", devices.file("no-such.conf")}});
        std::string shown;
        for (const std::string& arg : c.args) shown += arg + " ";
        EXPECT_EQ(run.status, c.status) << shown << "\n" << run.out << run.err;
        // The range message must appear exactly when the status is 2. A 255 run that failed at the
        // port must not show it.
        const bool named = run.err.find("a COM port number from 1 to 255") != std::string::npos;
        EXPECT_EQ(named, c.status == 2) << shown << "\n" << run.err;
    }
}

TEST(KorvaneLoadShell, SaysSoFirstWhenWaitsAreScaled) {
    // The scale notice must be the first thing on standard error, even for --version.
    const CliRun scaled = runCli({"--version"}, {{"KORVANE_WAIT_SCALE", "0.01"}});
    EXPECT_EQ(scaled.status, 0);
    EXPECT_EQ(scaled.err.rfind("procedure waits scaled by 0.01", 0), 0u) << scaled.err;
}

}  // namespace
}  // namespace korvane
