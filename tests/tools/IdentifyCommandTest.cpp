/*
 * Runs the identify command as a child process against a simulated pad and checks its printed
 * fields, its trace, its exit status and what the pad sees afterwards. Each test first starts a
 * PadSimProcess and waits until it is ready. inFolder then points the command at the simulator's
 * device folder. The command's standard output is compared whole. The simulator's own log is
 * searched to check that an identify request arrived before a reset.
 */
#include "tests/tools/PadSimHarness.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace korvane {
namespace {

test::ChildProcess::Options inFolder(const test::PadSimProcess& sim) {
    test::ChildProcess::Options options;
    // KORVANE_DEVICE_DIR sends the command to the simulator's folder, so port 9 resolves to the
    // entry com9 there, as the second test relies on. KORVANE_WAIT_SCALE is given no value.
    options.env = {{"KORVANE_DEVICE_DIR", sim.devices.path()}, {"KORVANE_WAIT_SCALE", std::nullopt}};
    return options;
}

TEST(IdentifyCommand, PrintsTheFieldsOfThePadAndLeavesItIdle) {
    test::PadSimProcess sim({"--model", "iSC480", "--app-version", "2203", "--rba-version", "RBA22",
                             "--config-version", "CFG9", "--oem-id", "OEM77"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    test::ChildProcess identify(KORVANE_LOAD_PATH, {"--trace", "identify", "--port", "1"}, inFolder(sim));
    // The wait is bounded at 30000 ms. Both output streams are printed only when the exit status
    // is not 0.
    ASSERT_EQ(identify.waitForExit(30000), 0) << identify.standardOutput() << identify.standardError();
    EXPECT_EQ(identify.standardOutput(),
              "model:                 iSC480\n"
              "application version:   2203\n"
              "app version:           RBA22\n"
              "config version:        CFG9\n"
              "OEM id:                OEM77\n");
    // --trace shows the frames on standard error.
    EXPECT_NE(identify.standardError().find("-> [SX]07.[EX]"), std::string::npos) << identify.standardError();
    // After identifying, the command also sends a 00 frame, which the simulator logs as a reset.
    EXPECT_NE(identify.standardError().find("-> [SX]00.0000[EX]"), std::string::npos);
    ASSERT_TRUE(sim.saysSoon("00. reset"));
    // find gives npos for a missing line, so a missing identify line makes the left side the
    // largest and fails this check.
    EXPECT_LT(sim.output().find("07. identify"), sim.output().find("00. reset"));
}

TEST(IdentifyCommand, FailuresGiveTheTextAndStatusOne) {
    // The first case's failure text rests on the simulator fault named nak=1@07.
    test::PadSimProcess sim({"--fault", "nak=1@07"});
    ASSERT_TRUE(sim.ready()) << sim.output();
    // Port 9 is mapped to nothing, so that no real serial device is touched.
    std::filesystem::create_symlink(sim.devices.file("missing"), sim.devices.file("com9"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    // Run-time failures exit with 1 and print a text. A missing --port or an unknown --model
    // option exits with 2 and prints nothing on standard output.
    const Case cases[] = {
        {{"identify", "--port", "1"}, 1, "No Valid Response to '07' Command:\n\n"},
        {{"identify", "--port", "9"}, 1, "Failed on Com Port Access.\n"},
        {{"identify"}, 2, ""},
        {{"identify", "--port", "1", "--model", "x"}, 2, ""},
    };
    for (const Case& c : cases) {
        test::ChildProcess identify(KORVANE_LOAD_PATH, c.args, inFolder(sim));
        // c.args.back() labels which case failed.
        EXPECT_EQ(identify.waitForExit(30000), c.status) << c.args.back() << identify.standardError();
        EXPECT_EQ(identify.standardOutput(), c.out) << c.args.back();
    }
}

}  // namespace
}  // namespace korvane
