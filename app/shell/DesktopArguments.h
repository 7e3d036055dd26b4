#pragma once

namespace korvane {

// True when the first argument is "-i" in any case: the desktop program then
// ends right after its single-instance check. Later arguments are not looked at.
bool isInstanceCheckOnly(int argc, const char* const* argv);

}  // namespace korvane
