#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace korvane::uidriver {

struct TopLevelWindow {
    HWND handle = nullptr;
    DWORD processId = 0;
    std::string className;
    std::string title;
    bool visible = false;
    bool enabled = false;
};

// Every top-level window of the desktop, topmost first.
std::vector<TopLevelWindow> topLevelWindows();

// The visible ones, one per line, for a failure's report; hidden helper
// windows are only counted.
std::string describeTopLevelWindows();

std::string classNameOf(HWND window);

// A window's title as the system keeps it: asks nothing of the window's
// thread, so a busy program cannot stall it.
std::string titleOf(HWND window);

// Text matching: exact, prefix or contains.
bool textMatches(const std::string& mode, const std::string& actual, const std::string& expected);

// CR LF and lone CR as LF, the way the program writes its messages out.
std::string normaliseLineEnds(const std::string& text);

// A text as a quoted literal, control characters escaped, for reports.
std::string quoted(const std::string& text);

}  // namespace korvane::uidriver
