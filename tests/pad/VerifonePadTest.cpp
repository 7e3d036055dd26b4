#include "pad/VerifonePad.h"

#include "pad/Bundle.h"
#include "tests/pad/RbaPadRig.h"
#include "tests/pad/VerifoneProgramRig.h"
#include "tests/support/TempDir.h"
#include "tools/padpeer/PadPeer.h"
#include "job/LoadJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using padpeer::PadPeer;
using Replies = std::vector<std::string>;

// The procedure waits of this binary run at a thousandth: 50 ms and 2.4 s
// for an archive run, 1.8 s of install waits, a 900 ms limit for an Evoload
// run (the link time-outs are not scaled). A finished Evoload run is judged
// in verifone_evoload_run_tests, whose limit leaves it seconds to spare.
const bool waitsScaled = [] { return ::setenv("KORVANE_WAIT_SCALE", "0.001", 1) == 0; }();

class VerifonePadTest : public test::VerifoneProgramTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(waitsScaled);
        VerifoneProgramTest::SetUp();
    }
};

TEST_F(VerifonePadTest, FilesAreRemovedOnEveryFailedPath) {
    const struct Case {
        const char* what;
        bool hide;
        bool blockSecond;  // a directory stands where the second file goes
        std::string secondName;
        std::string resultText;
    } cases[] = {
        {"the program cannot be started", true, false, "EvoloadUSB.dld", "Could not launch DDL."},
        {"a file cannot be created", false, true, "EvoloadUSB.dld",
         "Could not create file EvoloadUSB.dld. Message: Is a directory"},
        {"an entry names a file elsewhere", false, false, "../escaped.dld",
         "Could not create file ../escaped.dld. Message: The name is not a plain file name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.hide) hideProgram();
        if (c.blockSecond) {
            ASSERT_EQ(::mkdir(work_.file(c.secondName).c_str(), 0700), 0);
        }
        unpack({{"EvoloadSerial.dld", "serial description"}, {c.secondName, "second"}, {"Z.BIN", "last"}});
        const size_t runsBefore = runs().size();
        EXPECT_EQ(rig.pad.loadEvoload(), 0);
        EXPECT_EQ(rig.job.loadReport.resultText, c.resultText);
        EXPECT_EQ(runs().size(), runsBefore);
        const std::vector<std::string> left = leftInWorkingDirectory();
        EXPECT_EQ(left, c.blockSecond ? std::vector<std::string>{c.secondName} : std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(fs::path(work_.path()).parent_path() / "escaped.dld"));
        if (c.blockSecond) ::rmdir(work_.file(c.secondName).c_str());
        TearDown();
        SetUp();
    }
}

// An entry named like one of the program's own files, or like a Windows
// device, is refused before any file is written, on every system alike: a
// file already there under the first entry's name is not even replaced.
TEST_F(VerifonePadTest, EntriesNamedLikeOwnFilesOrDevicesAreRefusedBeforeAnyIsWritten) {
    const std::vector<std::string> own = {"EvoloadSerial.dld", "KVP400SILENTD41.pkg", "KorvaneFieldLoaderCfg112.dat"};
    for (const std::string name : {"KorvaneFieldLoaderCfg112.dat", "korvanefieldloadercfg112.DAT",
                                   "KVP400SILENTD41.pkg", "kvp400silentd41.PKG", "CON", "prn", "Aux.txt", "NUL.dld",
                                   "nul.tar.gz", "COM1", "com9.bin", "LPT1", "Lpt9.DAT", "CON .txt"}) {
        SCOPED_TRACE(name);
        for (const std::string& file : own) work_.write(file, "was here: " + file);
        unpack({{"EvoloadSerial.dld", "serial description"}, {name, "entry"}, {"Z.BIN", "last"}});
        const size_t runsBefore = runs().size();
        EXPECT_EQ(rig.pad.loadEvoload(), 0);
        const std::string& text = rig.job.loadReport.resultText;
        const std::string leadIn = "Could not create file " + name + ". Message: ";
        EXPECT_EQ(text.rfind(leadIn, 0), 0u) << text;
        EXPECT_GT(text.size(), leadIn.size()) << "a reason follows";
        EXPECT_EQ(runs().size(), runsBefore);
        EXPECT_EQ(leftInWorkingDirectory(), own);
        for (const std::string& file : own) EXPECT_EQ(work_.read(file), "was here: " + file);
        for (const std::string& file : own) ::unlink(work_.file(file).c_str());
    }
}

TEST_F(VerifonePadTest, OverlongEvoloadRunIsStoppedAndFails) {
    rig.job.usbConnection = false;
    ::setenv("FAKE_DDL_SLOW", "-fEvoloadSerial.dld", 1);
    unpack({{"EvoloadSerial.dld", "serial description"}});
    EXPECT_EQ(rig.pad.loadEvoload(), 0);
    EXPECT_EQ(rig.job.loadReport.resultText, "DDL load failed. Is pad waiting for download?");
    EXPECT_TRUE(rig.pad.lastRun().timedOut);
    EXPECT_EQ(leftInWorkingDirectory(), std::vector<std::string>{});
    EXPECT_EQ(rig.statuses().back().rfind("ddl.exe was stopped at its limit after ", 0), 0u);
}

// The P400: both archives in order with download mode requested between them
// on the job's port, which the pad object opens and closes itself.
TEST_F(VerifonePadTest, AdkAndXpiRunsInOrder) {
    const struct Case {
        const char* what;
        bool hide;
        const char* slow;
        int result;
        std::string outcome, resultText;
        size_t runs;
    } cases[] = {
        {"both archives load", false, nullptr, 2, "", "Pad Loaded Successfully.", 2},
        {"the ADK cannot be started", true, nullptr, 0, "FAIL-LOAD ADK", "Could not launch DDL.", 0},
        {"the XPI run overruns", false, "-i2_DL.VOS2-ENGAGE-CXPI+CONFIG.TGZ", 0, "FAIL-LOAD XPI",
         "DDL load failed. Is pad waiting for download and using correct communication method?", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.hide) hideProgram();
        if (c.slow != nullptr) ::setenv("FAKE_DDL_SLOW", c.slow, 1);
        rig.job.loadReport = LoadReport{};
        const size_t runsBefore = runs().size();
        const size_t statusesBefore = rig.statuses().size();
        unpack({{VerifonePad::kAdkArchive, "adk"}, {VerifonePad::kXpiArchive, "xpi"}});
        PadPeer peer(rig.line.pad, [](const std::string&) -> Replies { return {}; });
        peer.start();
        EXPECT_EQ(rig.pad.loadAdkAndXpi(), c.result);
        peer.stop();
        EXPECT_EQ(rig.job.loadReport.outcome, c.outcome);
        EXPECT_EQ(rig.job.loadReport.resultText, c.resultText);
        EXPECT_FALSE(rig.port.isOpen());
        EXPECT_EQ(leftInWorkingDirectory(), std::vector<std::string>{});
        std::vector<std::string> made = runs();
        made.erase(made.begin(), made.begin() + static_cast<long>(runsBefore));
        ASSERT_EQ(made.size(), c.runs);
        if (c.runs == 2) {
            EXPECT_EQ(argsOf(made[0]),
                      (std::vector<std::string>{"-p1", "-b115200", "-k7", "-i1_VOS2_LOAD_SOLUTIONS_DL.TGZ"}));
            EXPECT_EQ(argsOf(made[1]),
                      (std::vector<std::string>{"-p1", "-b115200", "-k7", "-i2_DL.VOS2-ENGAGE-CXPI+CONFIG.TGZ"}));
            ASSERT_EQ(peer.framesReceived().size(), 1u);
            EXPECT_EQ(padpeer::textOf(peer.framesReceived()[0]), "*01P2U");
        }
        std::vector<std::string> steps;
        const std::vector<std::string> statuses = rig.statuses();
        for (size_t i = statusesBefore; i < statuses.size(); ++i)
            if (statuses[i].rfind("ddl.exe ", 0) != 0) steps.push_back(statuses[i]);
        const std::vector<std::string> all = {"Loading ADK Upgrade",
                                              "Waiting for ADK install. Device will restart multiple times.",
                                              "Loading XPI Upgrade", "Waiting for XPI install. Device will restart.",
                                              "Performing EMVParamDownload"};
        const size_t expectedSteps = c.result == 2 ? 5 : c.runs == 0 ? 1 : 3;
        EXPECT_EQ(steps, std::vector<std::string>(all.begin(), all.begin() + expectedSteps));
        TearDown();
        SetUp();
    }
}

}  // namespace
}  // namespace korvane
