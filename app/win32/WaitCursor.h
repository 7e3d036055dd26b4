#pragma once

#include <windows.h>

namespace korvane::win32 {

// The hourglass over the program's windows while work runs on the
// user-interface thread; nests. The windows answer WM_SETCURSOR with
// takeSetCursor(), so that a mouse move does not bring the arrow back.
class WaitCursor {
public:
    static void begin();
    static void end();
    static bool shown();

    // For a dialog procedure's WM_SETCURSOR: true (and the hourglass set)
    // while it is shown; the dialog then returns TRUE.
    static bool takeSetCursor(HWND dialog);
};

}  // namespace korvane::win32
