/*
 * Runs the pad simulator as a child process and drives it over its pseudo-terminal, either through
 * the loader's own classes (RbaPad on a LoadJob, RbaLink, SerialPort) or with single frames, then
 * checks its replies, the files it stores, the lines it logs and the parameter dump it prints on
 * exit. The fixture's startWith must come first in each fixture test: it waits for the ready line,
 * opens COM 1 through the device folder that the harness put in the environment, and points the
 * job at that port so that every pad call goes over it. The fault options are tested each on its
 * own, and free tests cover how the comN link is cleaned up and how bad options are refused.
 */
#include "tests/tools/PadSimHarness.h"

#include "pad/ControlChars.h"
#include "pad/RbaLink.h"
#include "pad/RbaPad.h"
#include "pad/SerialPort.h"
#include "job/LoadJob.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

namespace korvane {
namespace {

using namespace std::string_literals;

// The text of a received frame, between STX and ETX.
std::string padText(const std::string& frame) {
    // The frame starts with STX at index 0, so the text runs from index 1 up to the first ETX: for
    // "\x02" "62.7\x03" plus a check byte, end is 5 and the text is "62.7". A frame of one byte or
    // one with no ETX gives an empty string.
    const size_t end = frame.find('\x03');
    return frame.size() > 1 && end != std::string::npos ? frame.substr(1, end - 1) : std::string();
}

class PadSimTest : public ::testing::Test {
protected:
    // The simulator must have printed its ready line before the port opens, since COM 1 is found
    // through the device folder that PadSimProcess has just set in the environment.
    void startWith(std::vector<std::string> args) {
        sim = std::make_unique<test::PadSimProcess>(std::move(args));
        ASSERT_TRUE(sim->ready()) << sim->output() << sim->process->standardError();
        ASSERT_TRUE(port.open(1, 115200, 'N', '8', '1', true)) << port.lastError();
        // The job carries the open port and its number; pad was built with this job's address, so
        // every RbaPad call goes through this port.
        job.serialPort = &port;
        job.comPort = 1;
        job.usbConnection = true;
    }
    // Only the port is closed here; the simulator is stopped when the fixture releases sim, and
    // the harness's destructor clears the device folder variable again.
    void TearDown() override { port.close(); }

    // reply is cleared first so that a failed exchange leaves nothing from an earlier one. The
    // result is a link code such as kLinkSuccess, kLinkFailed or kLinkAckTimeout, not the reply.
    int exchange(const std::string& text, uint32_t ackMs = 500) {
        reply.clear();
        return port.exchange(buildFrame(text), reply, ackMs, 1000);
    }

    std::unique_ptr<test::PadSimProcess> sim;
    SerialPort port;
    LoadJob job;
    // job is declared before pad, so it is built first and destroyed last, and the pointer pad
    // keeps stays valid for pad's whole life.
    RbaPad pad{InstallationConfig{}, &job};
    std::string reply;
};

TEST_F(PadSimTest, AnnouncesItselfAnswersAndDumpsItsParametersOnSigterm) {
    // The preset 14.5 value differs from the one set below, so parameters.txt can only hold the
    // new value if setParameter replaced it.
    startWith({"--model", "iSC250", "--app-version", "1901", "--param", "14.5=KORVANEISC250"});
    const std::string first = sim->output().substr(0, sim->output().find('\n'));
    std::smatch match;
    ASSERT_TRUE(std::regex_match(first, match, std::regex("pad ready on com1 -> (/dev/pts/[0-9]+)"))) << first;
    // The com1 entry in the private device folder must be a symlink to the same pseudo-terminal
    // the ready line names.
    EXPECT_EQ(std::filesystem::read_symlink(sim->devices.file("com1")).string(), match[1].str());

    std::string error;
    ASSERT_TRUE(pad.identify(error)) << error;
    EXPECT_EQ(job.deviceInfo.padModel, "iSC250");
    EXPECT_EQ(job.deviceInfo.padAppVersion, "1901");
    ASSERT_TRUE(pad.setParameter("14", "5", "KORVANEIPP350", error)) << error;
    EXPECT_EQ(sim->files.read("parameters.txt"), "14.5=KORVANEIPP350\n");
    std::string value;
    // The index is asked as "05" but was set as "5": the simulator treats both as the same
    // parameter.
    ASSERT_TRUE(pad.getParameter("14", "05", value, error));
    EXPECT_EQ(value, "KORVANEIPP350");
    EXPECT_TRUE(pad.showPrompt("File load in progress.", "Please wait..."));
    EXPECT_EQ(pad.checkEncryptionKeys(), "");
    ASSERT_TRUE(pad.loadFile("<Form/>"s, "OFFLINE.K3Z", error)) << error;
    EXPECT_EQ(sim->files.read("OFFLINE.K3Z"), "<Form/>");

    // Waiting for the store line first keeps SIGTERM from arriving before the last block has been
    // handled; otherwise the dump could come too early.
    ASSERT_TRUE(sim->saysSoon("62. OFFLINE.K3Z, 7 bytes in 1 blocks stored"));
    sim->process->signal(SIGTERM);
    ASSERT_EQ(sim->process->waitForExit(10000), 0);
    const std::string out = sim->output();
    // Each line must appear somewhere in the log, not in this order; the last entry also checks
    // that the parameter dump comes just before "pad stopped".
    for (const char* line : {"07. identify: model iSC250, application 1901\n", "60. set 14.5=\"KORVANEIPP350\"\n",
                             "00. reset\n", "61. get 14.5 -> \"KORVANEIPP350\"\n",
                             "24. prompt \"TPROMPTLINE1,File load in progress. Please wait...\"\n",
                             "29. key check: KSN_0 FFFF9876543210E00001, KSN_4 FFFFAF4210E00004\n",
                             "parameters at exit:\n14.5=KORVANEIPP350\npad stopped\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(PadSimTest, EndsOnSigintToo) {
    startWith({});
    sim->process->signal(SIGINT);
    EXPECT_EQ(sim->process->waitForExit(10000), 0);
    // With no --param and no set, the dump reads "none" on the same line.
    EXPECT_NE(sim->output().find("parameters at exit: none\npad stopped\n"), std::string::npos) << sim->output();
}

TEST_F(PadSimTest, NakAndCorruptReplyFaults) {
    // "nak=2@07" refuses the first two "07." frames; "corrupt-reply=2@29" spoils the check byte of
    // the first two replies to "29.".
    startWith({"--fault", "nak=2@07", "--fault", "corrupt-reply=2@29"});
    EXPECT_EQ(exchange("00.0000"), kLinkSuccess) << "other messages are not touched";
    // The plain exchange reports kLinkFailed for each refused frame, and the third "07." gets
    // through once the two NAKs are spent.
    EXPECT_EQ(exchange("07."), kLinkFailed);
    EXPECT_EQ(exchange("07."), kLinkFailed);
    EXPECT_EQ(exchange("07."), kLinkSuccess);
    // Two bad check bytes, then a good one: the loader NAKs twice and takes the third.
    RbaLink link(port);
    EXPECT_EQ(link.transact(buildFrame("29.00000810"), reply, 500, 2000), kLinkSuccess);
    EXPECT_NE(reply.find("KSN_4="), std::string::npos);
    EXPECT_TRUE(sim->saysSoon("fault corrupt-reply"));
    EXPECT_NE(sim->output().find("fault nak: \"07.\" refused"), std::string::npos);
}

TEST_F(PadSimTest, SilentFaultAndSilentPeriods) {
    // "silent=1" leaves one transmission unanswered; "--reboot-time 300" keeps the pad silent for
    // 300 ms after a "97.".
    startWith({"--fault", "silent=1", "--reboot-time", "300"});
    RbaLink link(port);
    // The first transmission goes unanswered, the second is acknowledged.
    EXPECT_EQ(link.sendFrame(buildFrame("24.MSG.K3Z\x1cTPROMPTLINE1,a b"), 300), kLinkSuccess);
    EXPECT_TRUE(sim->saysSoon("fault silent"));

    EXPECT_EQ(link.sendFrame(buildFrame("97."), 500), kLinkSuccess);
    // A 100 ms ACK wait falls inside the 300 ms silence, so this reset goes unacknowledged; the
    // poll below then retries until the pad answers again.
    EXPECT_EQ(exchange("00.0000", 100), kLinkAckTimeout) << "silent while it reboots";
    EXPECT_TRUE(test::waitUntil([&] { return exchange("00.0000", 100) == kLinkSuccess; }, 10000));
    EXPECT_NE(sim->output().find("97. reboot: silent for 300 ms"), std::string::npos);
}

TEST_F(PadSimTest, DropAfterBlockIgnoresTheRestOfTheDownload) {
    // "drop-after-block=1" drops the line after the first block of a download.
    startWith({"--fault", "drop-after-block=1"});
    RbaLink link(port);
    // The block header is type '1' (a first block of several), "8", sequence "01", "0000", flag
    // '1', "1", then the name, FS and payload "abc".
    const std::string first = buildFrame("62.1801000011A.BIN\x1c" "abc");
    EXPECT_EQ(link.sendFrame(first, 300), kLinkSuccess);
    // Type 2 blocks are only acknowledged; after the drop even that ACK never comes.
    EXPECT_EQ(link.sendFrame(buildFrame("62.2802000011def"), 300), kLinkAckTimeout);
    EXPECT_EQ(exchange("07.", 300), kLinkAckTimeout) << "the line stays dropped";
    // A new download starts afresh; the fault has struck once.
    EXPECT_EQ(link.sendFrame(first, 300), kLinkSuccess);
    // A type 3 block ends the file and, like a single type 0 block, gets a "62." reply, so
    // transact is used here and not sendFrame.
    EXPECT_EQ(link.transact(buildFrame("62.3802000011def"), reply, 500, 2000), kLinkSuccess);
    EXPECT_NE(reply.find("62.0"), std::string::npos);
    // The stored file holds the payloads of the resent first block and the last block, joined in
    // order.
    EXPECT_EQ(sim->files.read("A.BIN"), "abcdef");
    EXPECT_NE(sim->output().find("fault drop-after-block: line dropped after block 1 of A.BIN"), std::string::npos);
}

TEST_F(PadSimTest, RefuseFileAnswersWithTheCode) {
    // With "refuse-file=1:7" the first file is answered with code 7 and not stored; the same block
    // sent again is taken.
    startWith({"--fault", "refuse-file=1:7"});
    RbaLink link(port);
    const std::string block = buildFrame("62.0801000011B.TXT\x1c" "xyz");
    EXPECT_EQ(link.transact(block, reply, 500, 2000), kLinkSuccess);
    EXPECT_EQ(padText(reply), "62.7");
    EXPECT_FALSE(sim->files.exists("B.TXT"));
    EXPECT_EQ(link.transact(block, reply, 500, 2000), kLinkSuccess);
    EXPECT_EQ(padText(reply), "62.0");
    EXPECT_EQ(sim->files.read("B.TXT"), "xyz");
}

TEST_F(PadSimTest, ABrokenDownloadIsAnsweredWithAnError) {
    startWith({});
    RbaLink link(port);
    EXPECT_EQ(link.sendFrame(buildFrame("62.1801000011C.BIN\x1c" "abc"), 300), kLinkSuccess);
    // Sequence 03 where 02 is due.
    EXPECT_EQ(link.transact(buildFrame("62.3803000011def"), reply, 500, 2000), kLinkSuccess);
    // A sequence gap ends the download with code 9 and stores nothing.
    EXPECT_EQ(padText(reply), "62.9");
    EXPECT_FALSE(sim->files.exists("C.BIN"));
    EXPECT_TRUE(sim->saysSoon("62. download broken: sequence 3 where 2 was due"));
}

TEST_F(PadSimTest, AnApplicationImageChangesTheVersionAndRestarts) {
    // "nak=1@62" refuses the first block once, so loadFile must still succeed after a NAK. A
    // restart time of 300 ms makes the pad silent for a while after it installs.
    startWith({"--install-time", "10", "--restart-time", "300", "--fault", "nak=1@62"});
    std::string error;
    // The payload holds "RBA_APP_VERSION=2402" between other text, and the simulator takes the
    // version from there for the APP.OGZ image.
    ASSERT_TRUE(pad.loadFile("head RBA_APP_VERSION=2402 tail"s, "APP.OGZ", error)) << error;
    EXPECT_EQ(exchange("07.", 100), kLinkAckTimeout) << "restarting";
    EXPECT_TRUE(test::waitUntil([&] { return exchange("07.", 100) == kLinkSuccess; }, 10000));
    // The new version stands between FS separators in the "07." reply; renderControlChars makes
    // the separators readable if the check fails.
    EXPECT_NE(reply.find("\x1c" "2402\x1c"), std::string::npos) << renderControlChars(reply);
    EXPECT_TRUE(sim->saysSoon("installing application 2402"));
}

// Whatever ends it short of SIGKILL, every pad family takes its comN link
// with it, or puts back the link it replaced; a link someone else has made
// since is not its to touch.
TEST(PadSimLink, IsRemovedOrPutBackWhenThePadEnds) {
    enum class Before { nothing, link };
    struct Case {
        const char* model;
        int signal;
        Before before;
        bool takenOver;  // another program has pointed the entry elsewhere meanwhile
    };
    // Each pad family is stopped by at least two signals, with and without an earlier link; only
    // the last case has the entry taken over.
    const std::vector<Case> cases = {
        {"iPP350", SIGTERM, Before::nothing, false},  {"iPP350", SIGINT, Before::link, false},
        {"iPP350", SIGHUP, Before::nothing, false},   {"iPP350", SIGQUIT, Before::link, false},
        {"L5300-PCI2", SIGTERM, Before::link, false}, {"L5300-PCI2", SIGHUP, Before::nothing, false},
        {"P400", SIGINT, Before::nothing, false},     {"P400", SIGHUP, Before::link, false},
        {"iPP350", SIGTERM, Before::link, true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.model) + ", signal " + std::to_string(c.signal) +
                                 (c.before == Before::link ? ", over a link" : "") +
                                 (c.takenOver ? ", taken over" : "");
        // A fresh device folder for each case keeps one case's com3 entry from being seen by the
        // next.
        test::TempDir devices;
        const std::string entry = devices.file("com3");
        // The earlier link points to a device that need not exist, since create_symlink does not
        // check its target.
        if (c.before == Before::link) std::filesystem::create_symlink("/dev/ttyUSB0", entry);
        test::ChildProcess sim(KORVANE_PAD_SIM_PATH,
                               {"--device-dir", devices.path(), "--port", "3", "--model", c.model});
        ASSERT_TRUE(test::waitUntil([&] { return sim.standardOutput().find('\n') != std::string::npos; }, 20000))
            << what << ": " << sim.standardError();
        ASSERT_EQ(sim.standardOutput().rfind("pad ready on com3 -> /dev/pts/", 0), 0u) << what;
        ASSERT_EQ(std::filesystem::read_symlink(entry).string().rfind("/dev/pts/", 0), 0u) << what;
        // The simulator's link is swapped for one to another device, as another program would do,
        // while the simulator runs.
        if (c.takenOver) {
            std::filesystem::remove(entry);
            std::filesystem::create_symlink("/dev/ttyS9", entry);
        }

        sim.signal(c.signal);
        EXPECT_EQ(sim.waitForExit(10000), 0) << what << ": " << sim.standardError();
        EXPECT_NE(sim.standardOutput().find("pad stopped\n"), std::string::npos) << what;
        std::error_code error;
        // symlink_status with an error_code does not throw when the entry is gone, so present is
        // simply false then.
        const bool present = std::filesystem::is_symlink(std::filesystem::symlink_status(entry, error));
        if (c.takenOver) {
            EXPECT_EQ(std::filesystem::read_symlink(entry, error).string(), "/dev/ttyS9") << what;
        } else if (c.before == Before::link) {
            EXPECT_EQ(std::filesystem::read_symlink(entry, error).string(), "/dev/ttyUSB0") << what;
        } else {
            // If the entry is still there, the message shows where it points.
            EXPECT_FALSE(present) << what << ": " << std::filesystem::read_symlink(entry, error).string();
        }
    }
}

TEST(PadSimUsage, RefusesBadOptions) {
    // Every set is refused: an unknown option, port 0 and port 256, a fault with a bad count, an
    // unknown fault, a fault missing its count or its "=", a parameter with no index, and --baud
    // with no value.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"--port", "0"}, {"--port", "256"}, {"--fault", "nak=x"},
          {"--fault", "shout"}, {"--fault", "drop-after-block"}, {"--fault", "refuse-file@62"},
          {"--param", "14=KORVANE"}, {"--baud"}}) {
        test::ChildProcess sim(KORVANE_PAD_SIM_PATH, args);
        // A refused option gives exit code 2 and the usage text on stderr; args[0] tells which set
        // failed.
        EXPECT_EQ(sim.waitForExit(10000), 2) << args[0];
        EXPECT_NE(sim.standardError().find("Usage: korvane-pad-sim"), std::string::npos);
    }
    // --help prints the usage to stdout and exits 0, and that text includes the fault syntax.
    test::ChildProcess help(KORVANE_PAD_SIM_PATH, {"--help"});
    EXPECT_EQ(help.waitForExit(10000), 0);
    EXPECT_NE(help.standardOutput().find("drop-after-block=K[:N]"), std::string::npos);
}

}  // namespace
}  // namespace korvane
