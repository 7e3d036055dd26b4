#include "platform/ProcessRun.h"

#include "platform/TimingTable.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane {
namespace {

TEST(ProcessRun, SplitsCommandLinesAtBlanks) {
    EXPECT_EQ(splitCommandLine("ddl.exe -p1 -b115200 -k7 -fEvoloadSerial.dld"),
              (std::vector<std::string>{"ddl.exe", "-p1", "-b115200", "-k7", "-fEvoloadSerial.dld"}));
    EXPECT_EQ(splitCommandLine("  ddl.exe\t-i2_DL.VOS2-ENGAGE-CXPI+CONFIG.TGZ  "),
              (std::vector<std::string>{"ddl.exe", "-i2_DL.VOS2-ENGAGE-CXPI+CONFIG.TGZ"}));
    EXPECT_TRUE(splitCommandLine("   ").empty());
}

// Programs are found by name on PATH and get their arguments one by one.
TEST(ProcessRun, FindsTheProgramOnPathAndReportsItsExit) {
    test::TempDir tools;
    tools.write("korvane-probe", "#!/bin/sh\nprintf '%s|' \"$@\" >\"$PROBE_OUT\"\nexit 7\n", 0755);
    const std::string out = tools.file("probe.out");
    const std::string savedPath = std::getenv("PATH");
    ::setenv("PATH", (tools.path() + ":" + savedPath).c_str(), 1);
    ::setenv("PROBE_OUT", out.c_str(), 1);
    const ProcessRun run = runProgram({"korvane-probe", "-p1", "-fEvoload USB.dld"}, 60000);
    ::setenv("PATH", savedPath.c_str(), 1);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(tools.read("probe.out"), "-p1|-fEvoload USB.dld|");
}

TEST(ProcessRun, AProgramNotOnPathIsNotStarted) {
    const ProcessRun run = runProgram({"korvane-no-such-program-anywhere"}, 1000);
    EXPECT_FALSE(run.started);
    EXPECT_NE(run.error.find("korvane-no-such-program-anywhere"), std::string::npos);
    EXPECT_FALSE(runProgram({}, 1000).started);
}

TEST(ProcessRun, AnOverlongRunIsKilledAtItsLimit) {
    const ProcessRun run = runProgram({"sleep", "60"}, 200);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(run.abandoned);
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_GE(run.elapsedMs, 200u);
    EXPECT_LT(run.elapsedMs, 60000u);
}

// A program that does not end when killed (on Windows, one stuck in a driver
// call) is given up after a bounded wait, not waited for without end. Linux
// cannot make one that survives SIGKILL: the seam stops it instead, so it
// neither ends nor can be reaped until the test lets it.
TEST(ProcessRun, AProgramThatOutlivesItsKillIsGivenUp) {
    static int64_t stopped = 0;
    setProgramKillerForTesting([](int64_t processId) {
        stopped = processId;
        ::kill(static_cast<pid_t>(processId), SIGSTOP);
    });
    const auto start = std::chrono::steady_clock::now();
    const ProcessRun run = runProgram({"sleep", "60"}, 100);
    const auto took = std::chrono::steady_clock::now() - start;
    setProgramKillerForTesting(nullptr);
    ASSERT_GT(stopped, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(static_cast<pid_t>(stopped), &status, WNOHANG), 0) << "still there, and not reaped";
    ::kill(static_cast<pid_t>(stopped), SIGKILL);
    ::waitpid(static_cast<pid_t>(stopped), &status, 0);
    EXPECT_TRUE(run.started);
    EXPECT_TRUE(run.timedOut);
    EXPECT_TRUE(run.abandoned);
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_LT(took, std::chrono::milliseconds(100 + procedure_waits::kKilledProgramEndMs + kKilledProgramPauseMs + 5000));
}

// The program inherits none of the loader's files beyond the standard streams.
TEST(ProcessRun, OpenFilesAreNotInherited) {
    test::TempDir folder;
    folder.write("held", "x");
    const int fd = ::open(folder.file("held").c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(fd, 3);
    const ProcessRun run =
        runProgram({"sh", "-c", "[ ! -e /proc/self/fd/" + std::to_string(fd) + " ]"}, 60000);
    ::close(fd);
    EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace korvane
