#pragma once

#include "platform/ComPortDevices.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::test {

// korvane-pad-sim as a real process: COM 1 of a private device folder (also
// set as this process's device folder, so the loader's classes find it),
// received files and parameters.txt in a private files folder.
class PadSimProcess {
public:
    explicit PadSimProcess(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--device-dir", devices.path(), "--port", "1", "--files-dir", files.path()};
        args.insert(args.end(), extra.begin(), extra.end());
        process = std::make_unique<ChildProcess>(KORVANE_PAD_SIM_PATH, args);
        ::setenv(kDeviceFolderEnv, devices.path().c_str(), 1);
    }
    ~PadSimProcess() { ::unsetenv(kDeviceFolderEnv); }

    // Waits for the first line, "pad ready on com1 -> DEVICE".
    bool ready() {
        return waitUntil([&] { return process->standardOutput().find('\n') != std::string::npos; }, 20000) &&
               process->standardOutput().rfind("pad ready on com1 -> ", 0) == 0;
    }
    bool saysSoon(const std::string& text, int timeoutMs = 5000) {
        return waitUntil([&] { return output().find(text) != std::string::npos; }, timeoutMs);
    }
    std::string output() const { return process->standardOutput(); }

    TempDir devices;
    TempDir files;
    std::unique_ptr<ChildProcess> process;
};

// The count of a simulator's closing summary ("summary: ..., violations: N");
// none when the summary is missing, as after a crash or a kill.
inline std::optional<int> padSimViolationCount(const std::string& log) {
    std::smatch match;
    if (!std::regex_search(log, match, std::regex("(^|\n)summary: [^\n]*, violations: ([0-9]+)\n")))
        return std::nullopt;
    return std::stoi(match[2]);
}

// What is wrong with a stopped simulator's log, empty when nothing: its
// summary must be there, and its "violation: " lines must be `expected`, in
// order, each line holding its text; any other violation is wrong.
inline std::string padSimVerdict(const std::string& log, const std::vector<std::string>& expected = {}) {
    const std::optional<int> count = padSimViolationCount(log);
    if (!count) return "no summary: the simulator crashed or was killed\n" + log;
    std::vector<std::string> seen;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("violation: ", 0) == 0) seen.push_back(line);
    bool matches = seen.size() == expected.size() && static_cast<std::size_t>(*count) == expected.size();
    for (std::size_t i = 0; matches && i < seen.size(); ++i) matches = seen[i].find(expected[i]) != std::string::npos;
    if (matches) return {};
    std::string text = "violations: " + std::to_string(*count) + ", expected " + std::to_string(expected.size()) + ":";
    for (const std::string& each : expected) text += "\n  " + each;
    return text + "\n" + log;
}

}  // namespace korvane::test
