#pragma once

#include "job/ProgressWindowHandle.h"
#include "workflows/ProgressView.h"

#include <windows.h>

namespace korvane::win32 {

inline constexpr UINT kStatusWaitingMessage = WM_APP + 2;

// The window that stands over the main window during a load (template 132):
// a status line fed through the status mailbox, a bar that shows activity,
// not progress, and Cancel. Modeless; it disables its owner while it exists
// and gives it back enabled only if it took it. Constructing one clears
// `cancelRequested`. Lives on the user-interface thread; only handle() and
// the base's pumpAndTakeCancel() may be used from a worker.
class ProgressWindow : public ProgressView {
public:
    static constexpr int kBarLowest = 1;
    static constexpr int kBarHighest = 50;
    static constexpr int kBarStep = 5;
    static constexpr UINT_PTR kTickTimer = 1;
    static constexpr UINT kTickMs = 2000;
    static constexpr const char* kCancelSentCaption = "Cancel Sent";

    // Creates the window, not yet shown; owned by `owner` (null: no owner).
    // When it cannot be created the owner is left as it was and handle() is null.
    explicit ProgressWindow(HWND owner);
    // Retires the handle, gives the owner back, destroys the window.
    ~ProgressWindow() override;

    void show() override;
    void hide() override;
    ProgressWindowHandle handle() const override { return handle_; }

    HWND window() const { return window_; }

private:
    static INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void onCancel();

    HWND window_ = nullptr;
    HWND owner_ = nullptr;
    bool ownerDisabled_ = false;
    ProgressWindowHandle handle_;
};

}  // namespace korvane::win32
