#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

// The captions korvane-load takes, as it lists them when --model is missing.
std::vector<std::string> loaderCaptions() {
    test::ChildProcess load(KORVANE_LOAD_PATH, {"load", "--port", "1", "--connection", "serial"});
    EXPECT_EQ(load.waitForExit(20000), 2);
    std::vector<std::string> captions;
    std::istringstream lines(load.standardError());
    bool listed = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("the captions are:") != std::string::npos) {
            listed = true;
        } else if (listed && line.rfind("  \"", 0) == 0 && line.back() == '"') {
            captions.push_back(line.substr(3, line.size() - 4));
        }
    }
    return captions;
}

// Every caption the loader takes has a simulated pad in the demo: the demo
// gets past its arguments to the programs it runs, which an empty build
// folder lacks, instead of refusing the caption.
TEST(DemoScript, ServesEveryCaptionTheLoaderTakes) {
    const std::vector<std::string> captions = loaderCaptions();
    ASSERT_GE(captions.size(), 18u) << "the loader's list of captions was not read";
    const test::TempDir emptyBuild;
    test::ChildProcess::Options options;
    options.env["BUILD_DIR"] = emptyBuild.path();
    const auto demo = [&](const std::string& caption) {
        test::ChildProcess run("/bin/sh", {KORVANE_DEMO_SCRIPT, "--model", caption}, options);
        EXPECT_EQ(run.waitForExit(20000), 2) << caption;
        return run.standardError();
    };
    for (const std::string& caption : captions) {
        const std::string err = demo(caption);
        EXPECT_NE(err.find(emptyBuild.path() + "/tools/load-server/korvane-load-server is missing"), std::string::npos)
            << "\"" << caption << "\": " << err;
    }
    EXPECT_NE(demo("Ingenico iXYZ").find("no simulated pad for \"Ingenico iXYZ\""), std::string::npos)
        << "a caption the loader does not take is still refused";
}

}  // namespace
}  // namespace korvane
