#pragma once

#include <windows.h>

namespace korvane::win32 {

// How to put a Vx805 into download mode by hand (template 141): ten pictures
// of the pad's screens with their steps, in a content 847 pixels high that
// scrolls by the rules of app/shell/StepsScroll.h. "DOWNLOAD" ends it with
// OK, "CANCEL" or Escape with Cancel.
class DownloadStepsWindow {
public:
    // Modal over `owner`; true for "DOWNLOAD".
    bool run(HWND owner);

private:
    static INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    void onOpen(HWND dialog);
    void onResize(HWND dialog, int clientHeight);
    void onScroll(HWND dialog, WPARAM request);

    RECT windowRect_{};
    int scrollOffset_ = 0;
    int clientHeight_ = 0;
};

}  // namespace korvane::win32
