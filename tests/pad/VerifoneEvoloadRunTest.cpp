// A finished Evoload run, judged by its running time alone: at least the
// shortest run and under the limit.
#include "pad/VerifonePad.h"

#include "platform/TimingTable.h"
#include "tests/pad/VerifoneProgramRig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace korvane {
namespace {

// At five thousandths a run must last 60 ms, which the fake program's 0.1 s
// sleep ensures, and is stopped at 4.5 s: seconds beyond the fake's run even
// when a busy machine is slow to start a shell.
const bool waitsScaled = [] { return ::setenv("KORVANE_WAIT_SCALE", "0.005", 1) == 0; }();

class VerifonePadTest : public test::VerifoneProgramTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(waitsScaled);
        ASSERT_EQ(procedureWait(procedure_waits::kEvoloadShortestRunMs), 60u);
        ASSERT_EQ(procedureWait(procedure_waits::kEvoloadRunLimitMs), 4500u);
        VerifoneProgramTest::SetUp();
    }
};

TEST_F(VerifonePadTest, EvoloadRunSeesEveryFilePrivateAndNoneStaysBehind) {
    for (const bool usb : {false, true}) {
        SCOPED_TRACE(usb ? "USB" : "serial");
        rig.job.usbConnection = usb;
        // An older file of the same name, readable by all, is replaced, not reused.
        work_.write("EvoloadSerial.dld", "an old description, world readable", 0644);
        unpack({{"EvoloadSerial.dld", "serial description"}, {"EvoloadUSB.dld", "usb description"},
                {"VX805APP.ZIP", std::string(5000, '\x7f')}});
        EXPECT_EQ(rig.pad.loadEvoload(), 2) << rig.job.loadReport.resultText;
        EXPECT_EQ(rig.job.loadReport.resultText, "Pad Loaded Successfully.");
        // Its exit code (3) is not used; the running time decides.
        EXPECT_EQ(rig.pad.lastRun().exitCode, 3);
        const std::string run = runs().back();
        EXPECT_EQ(argsOf(run), (std::vector<std::string>{"-p1", "-b115200", "-k7",
                                                         usb ? "-fEvoloadUSB.dld" : "-fEvoloadSerial.dld"}));
        const std::vector<std::string> seen = filesOf(run);
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_EQ(seen[0].substr(0, seen[0].rfind(' ')), "EvoloadSerial.dld 600 18");
        EXPECT_EQ(seen[1].substr(0, seen[1].rfind(' ')), "EvoloadUSB.dld 600 15");
        EXPECT_EQ(seen[2].substr(0, seen[2].rfind(' ')), "VX805APP.ZIP 600 5000");
        EXPECT_EQ(leftInWorkingDirectory(), std::vector<std::string>{});
        const auto statuses = rig.statuses();
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().rfind("ddl.exe ended with exit code 3 after ", 0), 0u) << statuses.back();
    }
}

}  // namespace
}  // namespace korvane
