#pragma once

#include <string>

namespace korvane::test {

// True in the copy of a test binary that runSelfUnderXvfb started.
bool underXvfb();

struct XvfbRun {
    std::string skipped;  // why it could not run (no xvfb-run); empty when it ran
    int status = -1;
    std::string output;   // standard output and error
};

// Runs this test binary again under a virtual X server (xvfb-run) on Qt's
// xcb platform, for the tests `gtestFilter` names, where focus, activation,
// fonts and window geometry are the window system's.
XvfbRun runSelfUnderXvfb(const std::string& gtestFilter);

}  // namespace korvane::test
