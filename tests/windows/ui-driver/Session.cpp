/*
 * Finds a handle that an earlier wait-window stored; an unknown name is a ScriptError, not a step
 * failure.
 */
#include "tests/windows/ui-driver/Session.h"

#include "tests/windows/ui-driver/ScriptText.h"

namespace korvane::uidriver {

HWND Session::window(const std::string& name) const {
    const auto found = windows.find(name);
    if (found == windows.end()) throw ScriptError("no window was named \"" + name + "\" by an earlier wait-window");
    return found->second;
}

}  // namespace korvane::uidriver
