#pragma once

#include "workflows/Operator.h"

#include <windows.h>

namespace korvane::win32 {

// The desktop's answers to the core on Windows: message boxes, the progress
// window and the three prompts as dialogs of the user-interface thread. A
// call from a load's worker (the COM port prompt) is carried over to that
// thread and the worker waits for the answer there (UiThread.h).
class Win32Operator : public Operator {
public:
    // `mainWindow` owns the progress windows, disabled while they stand.
    explicit Win32Operator(HWND mainWindow) : mainWindow_(mainWindow) {}

    void showMessage(const std::string& text) override;
    std::unique_ptr<ProgressView> openProgressWindow() override;
    std::optional<int> runComPortPrompt(SerialPort& port) override;
    bool runDownloadStepsWindow() override;
    std::optional<bool> runPciVersionPrompt() override;
    void showBusy(bool busy) override;

private:
    // Where a prompt appears: over the active window (the progress window
    // during a load), else over the main window.
    HWND promptOwner() const;

    HWND mainWindow_;
};

}  // namespace korvane::win32
