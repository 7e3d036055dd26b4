#pragma once

#include <windows.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvane::uidriver {

// A step that ran and did not find what it expected; the text says what was
// seen instead.
class StepFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Waits are polls against a deadline, never fixed pauses.
constexpr int kDefaultTimeoutMs = 30000;
constexpr DWORD kPollMs = 10;

template <typename Condition>
bool pollUntil(int timeoutMs, Condition condition) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(kPollMs);
    }
}

// What the steps of one run share: the windows and programs they named, and
// the last text read from each control (for "changed").
struct Session {
    std::string screenshotFolder = "screenshots";
    std::map<std::string, HWND> windows;
    std::map<std::string, PROCESS_INFORMATION> processes;
    std::map<std::pair<HWND, int>, std::string> lastTexts;

    HWND window(const std::string& name) const;
};

}  // namespace korvane::uidriver
