// Equinox loads with the core in this process (a scripted operator in place
// of the windows) against the reference server and the pad simulator as real
// processes: presses share the process-wide caches, as a day in the field does.
#include "pad/Bundle.h"
#include "platform/InstallationConfig.h"
#include "platform/Tick.h"
#include "server/ChallengeCipher.h"
#include "server/SecurityInterface.h"
#include "tests/e2e/EquinoxPackages.h"
#include "tests/e2e/LoadRig.h"
#include "tests/e2e/ScriptedOperator.h"
#include "workflows/EquinoxCaches.h"
#include "workflows/LoadStation.h"
#include "workflows/ModelButtons.h"
#include "workflows/ModelSelection.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvane::test {
namespace {

using Texts = std::vector<std::string>;

class EquinoxInProcess : public ::testing::Test {
protected:
    // The process-wide security interface and challenge cipher are initialised once for the suite,
    // and the wait scale shortens pad timings so loads run quickly.
    static void SetUpTestSuite() {
        // Before the timing table is first read.
        ::setenv("KORVANE_WAIT_SCALE", "0.001", 1);
        ASSERT_TRUE(SecurityInterface::processWide().Initialise());
        ASSERT_TRUE(ChallengeCipher::processWide().Initialise(kSecret));
    }
    // The caches persist across loads in this process, so each test starts from empty to keep one
    // test's bundles out of the next.
    void SetUp() override { equinoxCaches() = EquinoxCaches{}; }

    // A restart time of 0 makes the simulated pad available again right after its reboot.
    static PadSetup l5300(const std::string& pci) {
        PadSetup pad;
        pad.model = "L5300-" + pci;
        pad.appVersion = "0012";
        pad.extra = {"--restart-time", "0"};
        return pad;
    }

    // Runs one press of the L5300 load button on a serial connection through a LoadStation built
    // from the rig's config. It shares the fixture's cache stamp and last loaded variant, so
    // consecutive presses see each other's state, and it returns the outcome the station reported.
    std::optional<std::string> press(LoadRig& rig, ScriptedOperator& op) {
        const InstallationConfigResult installation = loadInstallationConfig(rig.configPath());
        EXPECT_TRUE(installation.ok) << installation.error;
        LoadStation station{op, installation.config, {"1", ConnectionType::serial, false}, cacheStamp_,
                            lastLoadedVariant_, std::nullopt};
        pressModelButton(station, *findModelButtonByCaption("Equinox L5300 - Load FPE and Forms"));
        return station.reportedOutcome;
    }

    // The stamp the caches are aged against; a test moves it back past the lifetime to make the
    // cache stale.
    uint32_t cacheStamp_ = tickCount();
    int lastLoadedVariant_ = 0;
};

TEST_F(EquinoxInProcess, ASecondPci2LoadFetchesNothingAndAPci3PadFetchesItsOwnBundles) {
    const std::vector<EquinoxBundle> bundles = equinoxSampleBundles();
    {
        LoadRig rig(l5300("PCI2"));
        writeEquinoxPackages(rig.packagesDir(), bundles);
        // Two presses in one rig: the second fetches nothing, so the requests show only its
        // PP_LOAD and status for load 2.
        for (int press_ = 0; press_ < 2; ++press_) {
            ScriptedOperator op;
            EXPECT_EQ(press(rig, op), "LOADED") << press_;
            EXPECT_EQ(op.messages(), Texts{"LOADED"}) << press_;
        }
        EXPECT_EQ(rig.requests(),
                  (Texts{"PP_LOAD EQ_L5300_PCI2_SILVE2E -> load 1", "PP_APP EQ_L5XXX_FPE_PCI2",
                         "PP_APP EQ_L5300_PCI2_SILVE2E", "PP_LOAD_STATUS load 1: LOADED",
                         "PP_LOAD EQ_L5300_PCI2_SILVE2E -> load 2", "PP_LOAD_STATUS load 2: LOADED"}));
        // Both loads wrote both bundles: the cached FPE is loaded again, not only fetched once.
        const std::string log = rig.padLog();
        EXPECT_EQ(log.find("violation:"), std::string::npos);
        const Texts fpe = namesOf(bundleOf(bundles, "EQ_L5XXX_FPE_PCI2"));
        const Texts forms = namesOf(bundleOf(bundles, "EQ_L5300_PCI2_SILVE2E"));
        Texts twice;
        // Expected names: the FPE files, then the forms files, repeated for each of the two loads.
        for (int load = 0; load < 2; ++load) {
            twice.insert(twice.end(), fpe.begin(), fpe.end());
            twice.insert(twice.end(), forms.begin(), forms.end());
        }
        EXPECT_EQ(requestedNames(log), twice) << log;
    }
    {
        LoadRig rig(l5300("PCI3"));
        writeEquinoxPackages(rig.packagesDir(), bundles);
        ScriptedOperator op;
        EXPECT_EQ(press(rig, op), "LOADED");
        EXPECT_EQ(rig.requests(), (Texts{"PP_LOAD EQ_L5300_PCI3_SILVE2E -> load 1", "PP_APP EQ_L5XXX_FPE_PCI3",
                                         "PP_APP EQ_L5300_PCI3_SILVE2E", "PP_LOAD_STATUS load 1: LOADED"}));
        EXPECT_EQ(rig.loads().at(0, "model"), "EQ_L5300_PCI3_SILVE2E");
        EXPECT_EQ(rig.loads().at(0, "reported_config_version"), "FORMSPCI3-3");
    }
    // Checked after both rigs are gone: the caches outlive the rigs and hold separate entries for
    // PCI2 and PCI3.
    EXPECT_EQ(equinoxCaches().pci2.fpe.version, "FPEPCI2-7");
    EXPECT_EQ(equinoxCaches().pci3.config.version, "FORMSPCI3-3");
}

TEST_F(EquinoxInProcess, TwelveHoursLaterTheConfigurationIsFetchedAgainButNotTheFpe) {
    LoadRig rig(l5300("PCI2"));
    writeEquinoxPackages(rig.packagesDir(), equinoxSampleBundles());
    ScriptedOperator first;
    EXPECT_EQ(press(rig, first), "LOADED");
    // Moving the stamp back by the lifetime plus one second makes the configuration stale, so the
    // second load requests only the configuration again.
    cacheStamp_ = tickCount() - EquinoxCaches::kLifetimeMs - 1000;
    ScriptedOperator second;
    EXPECT_EQ(press(rig, second), "LOADED");
    EXPECT_EQ(rig.requests(),
              (Texts{"PP_LOAD EQ_L5300_PCI2_SILVE2E -> load 1", "PP_APP EQ_L5XXX_FPE_PCI2",
                     "PP_APP EQ_L5300_PCI2_SILVE2E", "PP_LOAD_STATUS load 1: LOADED",
                     "PP_LOAD EQ_L5300_PCI2_SILVE2E -> load 2", "PP_APP EQ_L5300_PCI2_SILVE2E",
                     "PP_LOAD_STATUS load 2: LOADED"}));
}

TEST_F(EquinoxInProcess, AFailedFetchLeavesNothingInTheCache) {
    LoadRig rig(l5300("PCI2"));
    std::vector<EquinoxBundle> bundles = equinoxSampleBundles();
    // Relies on equinoxSampleBundles listing the PCI2 configuration second.
    bundles.erase(bundles.begin() + 1);  // no PCI2 configuration on the server
    writeEquinoxPackages(rig.packagesDir(), bundles);
    ScriptedOperator op;
    EXPECT_EQ(press(rig, op), "FAIL-DOWNLOAD FILES");
    const Texts messages = op.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].rfind("Error Returned trying to Retrieve Remote Configuration:\r\n", 0), 0u) << messages[0];
    EXPECT_EQ(messages[1], "FAIL-DOWNLOAD FILES");
    // The failed configuration fetch leaves its slot empty, while the FPE fetched before it is
    // kept.
    EXPECT_TRUE(equinoxCaches().pci2.config.image.empty());
    EXPECT_FALSE(equinoxCaches().pci2.fpe.image.empty()) << "the FPE came whole and stays";
}

// A forms stage that fails says why after its outcome; the outcome the
// server hears stays "FAIL-LOAD FORMS". Here the cached configuration lacks
// its packing list.
TEST_F(EquinoxInProcess, AFailedFormsStageShowsItsReasonAfterTheOutcome) {
    LoadRig rig(l5300("PCI2"));
    writeEquinoxPackages(rig.packagesDir(), equinoxSampleBundles());
    // Seeds the cached configuration with one form file, no packing list and a version. The press
    // then fetches no forms, as the requests show, and fails at the missing packing list.
    CachedBundle& forms = equinoxCaches().pci2.config;
    ASSERT_TRUE(appendBundleEntry(forms.image, "FORM1.DAT", ByteArray{'f'}));
    forms.version = "FORMSPCI2-1";
    ScriptedOperator op;
    EXPECT_EQ(press(rig, op), "FAIL-LOAD FORMS");
    EXPECT_EQ(op.messages(), (Texts{"FAIL-LOAD FORMS", "Failed to find Packing list in download.\r\n"}));
    EXPECT_EQ(rig.requests(), (Texts{"PP_LOAD EQ_L5300_PCI2_SILVE2E -> load 1", "PP_APP EQ_L5XXX_FPE_PCI2",
                                     "PP_LOAD_STATUS load 1: FAIL-LOAD FORMS"}));
}

}  // namespace
}  // namespace korvane::test
