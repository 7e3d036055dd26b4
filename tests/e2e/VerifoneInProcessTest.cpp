// Vx805 loads with the core in this process (a scripted operator in place of
// the windows) against the reference server, the pad simulator and the
// ddl.exe stand-in as real processes.
#include "platform/InstallationConfig.h"
#include "platform/Tick.h"
#include "server/ChallengeCipher.h"
#include "server/SecurityInterface.h"
#include "tests/e2e/LoadRig.h"
#include "tests/e2e/ScriptedOperator.h"
#include "tests/e2e/VerifoneRig.h"
#include "workflows/LoadStation.h"
#include "workflows/ModelButtons.h"
#include "workflows/ModelSelection.h"
#include "workflows/VerifoneCaches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace korvane::test {
namespace {

using Texts = std::vector<std::string>;

class VerifoneInProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Before the timing table is first read.
        ::setenv("KORVANE_WAIT_SCALE", "0.001", 1);
        ASSERT_TRUE(SecurityInterface::processWide().Initialise());
        ASSERT_TRUE(ChallengeCipher::processWide().Initialise(kSecret));
    }
    void SetUp() override {
        verifoneCaches() = VerifoneCaches{};
        // The loader's working directory and PATH are this process's own.
        savedDirectory_ = std::filesystem::current_path();
        std::filesystem::current_path(work_.path());
        savedPath_ = std::getenv("PATH");
        ::setenv("PATH", (std::string(KORVANE_DDL_DIR) + ":" + savedPath_).c_str(), 1);
        ::setenv("KORVANE_DDL_RECORD", ddlRecord_.file("runs").c_str(), 1);
        ::setenv("KORVANE_DEVICE_DIR", "/nonexistent", 1);
    }
    void TearDown() override {
        // The stand-in checks every command line it is given.
        EXPECT_EQ(standInViolations(ddlRecord_.file("runs")), Texts{});
        std::filesystem::current_path(savedDirectory_);
        ::setenv("PATH", savedPath_.c_str(), 1);
        ::unsetenv("KORVANE_DDL_RECORD");
    }

    std::optional<std::string> press(LoadRig& rig, ScriptedOperator& op, const std::string& caption,
                                     ConnectionType connection = ConnectionType::serial, const char* port = "1") {
        ::setenv("KORVANE_DEVICE_DIR", rig.devicesDir().c_str(), 1);
        const InstallationConfigResult installation = loadInstallationConfig(rig.configPath());
        EXPECT_TRUE(installation.ok) << installation.error;
        LoadStation station{op, installation.config, {port, connection, false}, cacheStamp_, lastLoadedVariant_,
                            std::nullopt};
        pressModelButton(station, *findModelButtonByCaption(caption));
        return station.reportedOutcome;
    }

    size_t runs() const {
        const std::string root = ddlRecord_.file("runs");
        if (!std::filesystem::exists(root)) return 0;
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(root),
                                                 std::filesystem::directory_iterator()));
    }

    // The files each run of the stand-in saw, in the order of the runs.
    std::vector<Texts> filesOfRuns() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(ddlRecord_.file("runs")))
            names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        std::vector<Texts> files;
        for (const std::string& name : names) {
            std::ifstream in(name + "/files");
            Texts lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            files.push_back(lines);
        }
        return files;
    }

    uint32_t cacheStamp_ = tickCount();
    int lastLoadedVariant_ = 0;
    TempDir work_;
    TempDir ddlRecord_;

private:
    std::filesystem::path savedDirectory_;
    std::string savedPath_;
};

// A cached bundle serves only loads of the package it was fetched for: the
// other button's press fetches its own, and the download program sees its files.
TEST_F(VerifoneInProcess, EachVx805ButtonLoadsItsOwnPackage) {
    LoadRig rig(verifonePad("Vx805"));
    ScriptedOperator first, second, third, fourth;
    EXPECT_EQ(press(rig, first, "Verifone Vx805 - Load for Ethernet"), "LOADED");
    EXPECT_EQ(press(rig, second, "Verifone Vx805 - Load for Ethernet", ConnectionType::usb), "LOADED");
    EXPECT_EQ(press(rig, third, "Verifone Vx805 Qentrall - Load new XPI", ConnectionType::usb), "LOADED");
    EXPECT_EQ(press(rig, fourth, "Verifone Vx805 - Load for Ethernet"), "LOADED");
    for (const ScriptedOperator* op : {&first, &second, &third, &fourth}) {
        EXPECT_EQ(op->messages(), Texts{"LOADED"});
        EXPECT_EQ(op->downloadStepsWindows, 0);
    }
    EXPECT_EQ(runs(), 4u);
    EXPECT_EQ(verifoneCaches().vx805.version, "0412");
    EXPECT_EQ(rig.requests(),
              (Texts{"PP_LOAD VX805_COMMSERVER -> load 1", "PP_APP VX805_COMMSERVER", "PP_LOAD_STATUS load 1: LOADED",
                     "PP_LOAD VX805_COMMSERVER -> load 2", "PP_LOAD_STATUS load 2: LOADED",
                     "PP_LOAD VX805_ELV_XPI -> load 3", "PP_APP VX805_ELV_XPI", "PP_LOAD_STATUS load 3: LOADED",
                     "PP_LOAD VX805_COMMSERVER -> load 4", "PP_APP VX805_COMMSERVER",
                     "PP_LOAD_STATUS load 4: LOADED"}));
    const Texts commServer = bundleFileLines(rig.sample(rig.sampleFile("VX805_COMMSERVER")));
    const Texts newXpi = bundleFileLines(rig.sample(rig.sampleFile("VX805_ELV_XPI")));
    ASSERT_NE(commServer, newXpi);
    EXPECT_EQ(filesOfRuns(), (std::vector<Texts>{commServer, commServer, newXpi, commServer}));
    EXPECT_EQ(entriesOf(work_.path()), Texts{});
}

TEST_F(VerifoneInProcess, CancelInTheStepsWindowEndsTheLoadWithNothingFetchedOrReported) {
    LoadRig rig(verifonePad("Vx805"));
    std::filesystem::create_symlink(std::filesystem::read_symlink(rig.devicesDir() + "/com1"),
                                    rig.devicesDir() + "/com2");
    ScriptedOperator cancelling;
    EXPECT_EQ(press(rig, cancelling, "Verifone Vx805 - Load for Ethernet", ConnectionType::serial, "2"),
              std::nullopt);
    EXPECT_EQ(cancelling.downloadStepsWindows, 1);
    EXPECT_EQ(cancelling.messages(), Texts{});
    EXPECT_TRUE(verifoneCaches().vx805.image.empty());
    EXPECT_EQ(runs(), 0u);
    EXPECT_EQ(rig.requests(), Texts{});
    EXPECT_EQ(rig.padLog().find("download mode:"), std::string::npos);
}

// A fetch that fails, here on the digest of a bundle that came whole, leaves
// nothing in the cache: the next press fetches the bundle again rather than
// loading one that failed its check.
TEST_F(VerifoneInProcess, AFailedFetchLeavesTheCacheEmpty) {
    LoadRig rig(verifonePad("Vx805"), {"--fault", "wrong-md5@PP_APP"});
    ScriptedOperator failing;
    EXPECT_EQ(press(rig, failing, "Verifone Vx805 - Load for Ethernet"), "FAIL-DOWNLOAD FILES");
    const Texts messages = failing.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Error Returned trying to retrieve remote load:\r\n", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1], "FAIL-DOWNLOAD FILES");
    EXPECT_TRUE(verifoneCaches().vx805.image.empty());
    EXPECT_EQ(runs(), 0u);
    EXPECT_EQ(rig.requests(), (Texts{"PP_LOAD VX805_COMMSERVER -> load 1", "PP_APP VX805_COMMSERVER",
                                     "PP_LOAD_STATUS load 1: FAIL-DOWNLOAD FILES"}));
}

// The package file is read once: a second P400 load in the process uses what
// was read even when the file has gone meanwhile.
TEST_F(VerifoneInProcess, TheP400PackageIsReadOnce) {
    LoadRig rig(verifonePad("P400"));
    work_.write("KVP400SILENTD41.pkg", rig.sample("p400/KVP400SILENTD41.pkg"));
    ScriptedOperator first, second;
    EXPECT_EQ(press(rig, first, "RQ's"), "LOADED");
    std::filesystem::remove(work_.file("KVP400SILENTD41.pkg"));
    EXPECT_EQ(press(rig, second, "RQ's"), "LOADED");
    EXPECT_EQ(runs(), 4u);
    EXPECT_EQ(verifoneCaches().p400.version, "");
}

}  // namespace
}  // namespace korvane::test
