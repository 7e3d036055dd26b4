#pragma once

namespace korvane::win32 {

// The desktop program on Windows: one copy per desktop (the named mutex),
// the settings read before the main window opens and written after it
// closes, whatever the way out.
class PadLoaderApp {
public:
    static constexpr const char* kSecondInstanceMessage = "Only one instance of Stellic may be run at a time!";

    // Returns the process exit status.
    int run(int argc, const char* const* argv);
};

}  // namespace korvane::win32
