/*
 * End-to-end tests that run the korvane load command through a LoadRig against its load server and
 * pad simulator, one scenario per test. Each test shapes the pad with PadSetup and runs a load. It
 * then checks the exit status, the last output line, the server's request log, the files and
 * parameters left on the pad, and the message numbers the pad was sent. Asking for requests or
 * operations stops the server, and queries built on padLog stop the pad, so these checks come
 * after the run they inspect.
 */
#include "tests/e2e/LoadRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

using test::LoadRig;
using test::PadSetup;

// These are the four security files, in this order, that every load here fetches once it gets past
// the key checks and the model refusal.
const std::vector<std::string> kSecurityFetches = {"PP_GET_FILE Secbin.pgz", "PP_GET_FILE Secbin_21.pgz",
                                                   "PP_GET_FILE SECBIN_CLEAR.PGZ", "PP_GET_FILE SECBIN_TETRA.PGZ"};

// Concatenates the parts in order, so an expected request list reads as: start, security fetches,
// bundles, final status.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Both output streams of the run, attached to failures so the command's own messages are shown.
std::string context(const test::LoadRun& run) { return "stdout:\n" + run.out + "\nstderr:\n" + run.err; }

TEST(IngenicoLoad, AnIpp350OnSerialGetsApplicationConfigurationFormsAndIsRebooted) {
    LoadRig rig;
    const test::LoadRun run = rig.load("Ingenico iPP350");
    EXPECT_EQ(run.status, 0) << context(run);
    EXPECT_EQ(run.lastLine(), "outcome: LOADED") << context(run);

    // The application bundle is requested before the configuration bundle, and LOADED is reported
    // as the last request.
    EXPECT_EQ(rig.requests(),
              joined({{"PP_LOAD iPP350 -> load 1"},
                      kSecurityFetches,
                      {"PP_APP iPP350_RBA", "PP_APP iPP350_KVS_SERIAL", "PP_LOAD_STATUS load 1: LOADED"}}));
    // This reads the same stopped server's table that requests() used above.
    for (const test::ServedOperation& operation : rig.operations())
        EXPECT_EQ(operation.status, "Success")
            << operation.request << " " << operation.subject << ": " << operation.error;

    const std::string appName = rig.infoFileName("iPP350_RBA");
    const std::string configName = rig.infoFileName("iPP350_KVS_SERIAL");
    ASSERT_TRUE(rig.padHas(appName)) << rig.padLog();
    EXPECT_TRUE(rig.padFile(appName) == rig.sample("apps/iPP350_RBA.bin"));
    ASSERT_TRUE(rig.padHas(configName)) << rig.padLog();
    EXPECT_TRUE(rig.padFile(configName) == rig.sample("configs/iPP350_KVS_SERIAL.bin"));
    ASSERT_TRUE(rig.padHas("Secbin.pgz"));
    // On this model the pad's Secbin.pgz holds the content of the Secbin_21.pgz sample, not the
    // sample of the same name.
    EXPECT_TRUE(rig.padFile("Secbin.pgz") == rig.sample("files/Secbin_21.pgz"));
    for (const char* name : {"OFFLINE.K3Z", "CUSTPROMPT.PGZ", "EMVCLESS.XML"}) {
        ASSERT_TRUE(rig.padHas(name)) << name;
        EXPECT_FALSE(rig.padFile(name).empty()) << name;
    }
    const auto parameters = rig.padParameters();
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"7.28", "1"}, {"30.1", "OFFLINE.K3Z"}, {"14.5", "KORVANEIPP350"}, {"7.45", "1"}, {"7.46", "0400"}})
        EXPECT_EQ(parameters.count(key) ? parameters.at(key) : "(not set)", value) << key;

    // The final reboot is the last thing the pad is sent, after the last parameters.
    const std::vector<std::string> messages = rig.padMessages();
    // Asserted first so that back() is never called on an empty list.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "97") << rig.padLog();
    EXPECT_GE(std::count(messages.begin(), messages.end(), "97"), 2) << "the reboot after the worker, and the last";

    const test::Table loads = rig.loads();
    ASSERT_EQ(loads.rows.size(), 1u);
    EXPECT_EQ(loads.at(0, "model"), "iPP350");
    EXPECT_EQ(loads.at(0, "outcome"), "LOADED");
    EXPECT_EQ(loads.at(0, "reported_app_version"), LoadRig::kAppVersion);
}

TEST(IngenicoLoad, APortNumberOutsideOneTo255OrNoneStopsBeforeThePadAndTheServer) {
    LoadRig rig;
    // The values are empty, zero, one past 255 and a non-number. All four run on one rig, so the
    // checks after the loop cover every attempt.
    for (const char* port : {"", "0", "256", "x"}) {
        SCOPED_TRACE(std::string("port \"") + port + "\"");
        const test::LoadRun run =
            rig.korvaneLoad({"load", "--model", "Ingenico iPP350", "--port", port, "--connection", "serial"});
        // A usage error of the command line, caught before any load starts.
        EXPECT_EQ(run.status, 2) << context(run);
        EXPECT_NE(run.err.find("--port takes a COM port number from 1 to 255"), std::string::npos) << context(run);
    }
    // No run may have contacted the server or sent the pad a message.
    EXPECT_EQ(rig.requests(), std::vector<std::string>{});
    EXPECT_EQ(rig.padMessages(), std::vector<std::string>{});
}

TEST(IngenicoLoad, ALaneNotLoadedAsThisModelIsRefusedBeforeTheServerIsAsked) {
    struct Case {
        const char* held;  // parameter 14.5 of the pad, empty: none
        const char* message;
    } cases[] = {
        {"14.5=KORVANEL3000", "This device has not been previously loaded as a Lane/5000\n"},
        {"14.5=ACMEL5000",
         "This device has not been loaded by a certified Korvane distributor and is ineligible for upgrade.\n"},
        {"", "This device has not been loaded by a certified Korvane distributor and is ineligible for upgrade.\n"},
    };
    // Three held values are each refused with their own message: a Lane/3000 identifier, a foreign
    // identifier, and none at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        PadSetup pad;
        pad.model = "L5000";
        // An empty held value leaves the pad with no parameter 14.5 at all.
        if (*c.held != '\0') pad.params = {c.held};
        LoadRig rig(pad);
        const test::LoadRun run = rig.load("Ingenico Lane/5000");
        EXPECT_EQ(run.status, 1) << context(run);
        EXPECT_TRUE(run.says(c.message)) << context(run);
        EXPECT_EQ(run.lastLine(), "outcome: none") << context(run);
        // The refusal comes before any server request and before any file reaches the pad.
        EXPECT_EQ(rig.requests(), std::vector<std::string>{});
        EXPECT_EQ(rig.padFileNames(), std::vector<std::string>{});
    }
}

// The pad has no 14.5, so the load is refused with status 1. The frames exchanged before the
// refusal must still appear on standard error.
TEST(IngenicoLoad, TraceShowsEveryFrameOfALoadOnStandardError) {
    PadSetup pad;
    pad.model = "L5000";
    LoadRig rig(pad);
    const test::LoadRun run = rig.korvaneLoad(
        {"--trace", "load", "--model", "Ingenico Lane/5000", "--port", "1", "--connection", "serial"});
    EXPECT_EQ(run.status, 1) << context(run);
    // Each frame is matched exactly as the trace prints it: sent frames after "->", received
    // frames after "<-".
    for (const char* frame : {"-> [SX]07.[EX]", "-> [SX]00.0000[EX]", "-> [SX]61.14[GS]05[EX]", "<- [AK]"})
        EXPECT_NE(run.err.find(frame), std::string::npos) << frame << "\n" << context(run);
    EXPECT_EQ(run.out.find("[SX]"), std::string::npos) << "the trace stays off standard output";
}

TEST(IngenicoLoad, ALaneGetsItsUppApplicationAndTheLaneFormsWithoutAConfigurationBundle) {
    PadSetup pad;
    pad.model = "L5000";
    pad.params = {"14.5=KORVANEL5000"};
    LoadRig rig(pad);
    const test::LoadRun run = rig.load("Ingenico Lane/5000");
    EXPECT_EQ(run.status, 0) << context(run);
    EXPECT_EQ(run.lastLine(), "outcome: LOADED") << context(run);
    // A Lane load has a single PP_APP request, for the UPP bundle, and no configuration bundle.
    EXPECT_EQ(rig.requests(), joined({{"PP_LOAD L5000 -> load 1"},
                                      kSecurityFetches,
                                      {"PP_APP L5000_KVS_UPP", "PP_LOAD_STATUS load 1: LOADED"}}));

    const std::string appName = rig.infoFileName("L5000_KVS_UPP");
    ASSERT_TRUE(rig.padHas(appName)) << rig.padLog();
    EXPECT_TRUE(rig.padFile(appName) == rig.sample("apps/L5000_KVS_UPP.bin"));
    ASSERT_TRUE(rig.padHas("CB5BTSECBIN.PGZ"));
    // The Lane's security file is named CB5BTSECBIN.PGZ and holds the SECBIN_TETRA.PGZ sample.
    EXPECT_TRUE(rig.padFile("CB5BTSECBIN.PGZ") == rig.sample("files/SECBIN_TETRA.PGZ"));
    for (const char* name : {"OFFLINE.K3Z", "CB5BTCUSTPROMPT.PGZ", "EMVCLESS.XML"})
        EXPECT_TRUE(rig.padHas(name)) << name;
    // The iPP350 names for the security file and the custom prompts must be absent on a Lane.
    for (const char* name : {"Secbin.pgz", "CUSTPROMPT.PGZ"}) EXPECT_FALSE(rig.padHas(name)) << name;
    const auto parameters = rig.padParameters();
    EXPECT_EQ(parameters.count("14.5") ? parameters.at("14.5") : "(not set)", "KORVANEL5000");
    EXPECT_EQ(parameters.count("8.15"), 0u) << "the Lane forms leave out 8.15 and 8.16";
    const std::vector<std::string> messages = rig.padMessages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "97") << rig.padLog();
}

TEST(IngenicoLoad, AMissingKeyIsReportedAndNothingIsFetched) {
    struct Case {
        std::vector<std::string> simOptions;
        std::string connection;
        std::string text;
        std::string outcome;
    };
    // Each case makes the simulator lack one kind of key. The outcome names that key kind and the
    // connection used.
    const Case cases[] = {
        {{"--pin-ksn", "none"}, "serial", "No PIN key found.", "FAIL-NO SILVANE PIN-SERIAL"},
        {{"--pan-ksn", "none"}, "usb", "No PAN key found.", "FAIL-NO SILVANE PAN-USB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        PadSetup pad;
        pad.extra = c.simOptions;
        LoadRig rig(pad);
        const test::LoadRun run = rig.load("Ingenico iPP350", c.connection);
        EXPECT_EQ(run.status, 1) << context(run);
        EXPECT_TRUE(run.says(c.text + "\n")) << context(run);
        EXPECT_EQ(run.lastLine(), "outcome: " + c.outcome) << context(run);
        // The server still gets the load start and a status carrying the failure outcome, but no
        // file fetch in between.
        EXPECT_EQ(rig.requests(),
                  (std::vector<std::string>{"PP_LOAD iPP350 -> load 1", "PP_LOAD_STATUS load 1: " + c.outcome}));
        EXPECT_EQ(rig.padFileNames(), std::vector<std::string>{});
    }
}

// Which content ends on the pad as "Secbin.pgz": the whitelist box and the
// model decide, and a pad without a security file gets no custom prompts either.
TEST(IngenicoLoad, TheSecurityFileFollowsTheModelAndTheWhitelistBox) {
    struct Case {
        std::string model;
        std::string caption;
        std::vector<std::string> options;
        std::string secbinFrom;  // empty: no "Secbin.pgz", no "CUSTPROMPT.PGZ"
        std::string identifier;
    };
    // An iPP350 with the whitelist box disabled gets the SECBIN_CLEAR.PGZ sample. An iUC285 gets
    // no security file and so no custom prompts.
    const Case cases[] = {
        {"iPP350", "Ingenico iPP350", {"--disable-bin-whitelist"}, "files/SECBIN_CLEAR.PGZ", "KORVANEIPP350"},
        {"iUC285", "Ingenico iUC285", {}, "", "KORVANEIUC285"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        PadSetup pad;
        pad.model = c.model;
        LoadRig rig(pad);
        const test::LoadRun run = rig.load(c.caption, "serial", c.options);
        EXPECT_EQ(run.status, 0) << context(run);
        EXPECT_EQ(run.lastLine(), "outcome: LOADED") << context(run);
        EXPECT_TRUE(rig.padHas(rig.infoFileName(c.model + "_RBA")));
        EXPECT_TRUE(rig.padHas("EMVCLESS.XML"));
        if (c.secbinFrom.empty()) {
            EXPECT_FALSE(rig.padHas("Secbin.pgz"));
            EXPECT_FALSE(rig.padHas("CUSTPROMPT.PGZ"));
        } else {
            ASSERT_TRUE(rig.padHas("Secbin.pgz"));
            EXPECT_TRUE(rig.padFile("Secbin.pgz") == rig.sample(c.secbinFrom));
            EXPECT_TRUE(rig.padHas("CUSTPROMPT.PGZ"));
        }
        const auto parameters = rig.padParameters();
        // Parameter 14.5 is set to the model's identifier in both cases, whatever happened to the
        // security file.
        EXPECT_EQ(parameters.count("14.5") ? parameters.at("14.5") : "(not set)", c.identifier);
    }
}

TEST(IngenicoLoad, APadOn230cGetsOnlyTheConfigurationBundle) {
    PadSetup pad;
    // When the pad reports 230c, the application bundle is skipped and only the configuration
    // bundle is fetched and installed.
    pad.appVersion = "230c";
    LoadRig rig(pad);
    const test::LoadRun run = rig.load("Ingenico iPP350");
    EXPECT_EQ(run.status, 0) << context(run);
    EXPECT_EQ(run.lastLine(), "outcome: LOADED") << context(run);
    EXPECT_EQ(rig.requests(), joined({{"PP_LOAD iPP350 -> load 1"},
                                      kSecurityFetches,
                                      {"PP_APP iPP350_KVS_SERIAL", "PP_LOAD_STATUS load 1: LOADED"}}));
    EXPECT_FALSE(rig.padHas(rig.infoFileName("iPP350_RBA")));
    ASSERT_TRUE(rig.padHas(rig.infoFileName("iPP350_KVS_SERIAL")));
    EXPECT_TRUE(rig.padFile(rig.infoFileName("iPP350_KVS_SERIAL")) == rig.sample("configs/iPP350_KVS_SERIAL.bin"));
}

TEST(IngenicoLoad, AServerCertificateOtherThanThePinnedOneStopsTheLoadBeforeAnyRequest) {
    LoadRig rig;
    // The rig's server makes a fresh certificate at start-up: no pin of zeros matches it.
    std::ofstream(rig.configPath(), std::ios::app) << "server-certificate-sha256 = " << std::string(64, '0') << "\n";
    const test::LoadRun run = rig.load("Ingenico iPP350");
    EXPECT_EQ(run.status, 1) << context(run);
    // Both hosts refused it; the message box names both fingerprints.
    EXPECT_TRUE(run.says("Error Returned trying to Retrieve Load Identifier:\nThe load server's certificate does not "
                         "match the installation's pin: expected SHA-256 00:00:"))
        << context(run);
    // The received fingerprint differs from run to run, so only its label is matched.
    EXPECT_TRUE(run.says(", received SHA-256 ")) << context(run);
    EXPECT_EQ(run.lastLine(), "outcome: none") << context(run);
    // The pin check fails before any request reaches the server.
    EXPECT_EQ(rig.requests(), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvane
