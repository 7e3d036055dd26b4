#include "tests/app/UnderXvfb.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace korvane::test {
namespace {
constexpr char kMarker[] = "KORVANE_UNDER_XVFB";
}

bool underXvfb() { return std::getenv(kMarker) != nullptr; }

XvfbRun runSelfUnderXvfb(const std::string& gtestFilter) {
    XvfbRun run;
    std::string xvfbRun;
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (::access((std::string(dir) + "/xvfb-run").c_str(), X_OK) == 0) xvfbRun = std::string(dir) + "/xvfb-run";
    if (xvfbRun.empty()) {
        run.skipped = "xvfb-run is not installed (Debian package xvfb)";
        return run;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    // Two findings of the sanitizers in the X platform's own libraries are let
    // pass, nothing else: D-Bus keeps a buffer to the end, and the X keyboard
    // library hands strndup an unterminated name, which strict string checks
    // take for an overflow.
    TempDir dir;
    dir.write("lsan.supp", "leak:libdbus-1.so\n", 0600);
    const char* asan = std::getenv("ASAN_OPTIONS");
    ChildProcess::Options options;
    options.env = {{"QT_QPA_PLATFORM", "xcb"},
                   {kMarker, "1"},
                   {"LSAN_OPTIONS", "suppressions=" + dir.file("lsan.supp")},
                   {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":strict_string_checks=0"}};
    ChildProcess child(xvfbRun, {"-a", self, "--gtest_filter=" + gtestFilter}, options);
    run.status = child.waitForExit(120000);
    run.output = child.standardOutput() + child.standardError();
    return run;
}

}  // namespace korvane::test
