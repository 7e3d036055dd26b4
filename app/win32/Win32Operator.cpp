#include "app/win32/Win32Operator.h"

#include "app/win32/ComPortPrompt.h"
#include "app/win32/DownloadStepsWindow.h"
#include "app/win32/MessageBox.h"
#include "app/win32/PciVersionPrompt.h"
#include "app/win32/ProgressWindow.h"
#include "app/win32/UiThread.h"
#include "app/win32/WaitCursor.h"

namespace korvane::win32 {

HWND Win32Operator::promptOwner() const {
    const HWND active = ::GetActiveWindow();
    return active != nullptr ? active : mainWindow_;
}

void Win32Operator::showMessage(const std::string& text) {
    UiThread::run([&text] { win32::showMessage(text); });
}

std::unique_ptr<ProgressView> Win32Operator::openProgressWindow() {
    std::unique_ptr<ProgressView> view;
    UiThread::run([this, &view] { view = std::make_unique<ProgressWindow>(mainWindow_); });
    return view;
}

std::optional<int> Win32Operator::runComPortPrompt(SerialPort& port) {
    // Run on the user-interface thread, modal over the progress window: a
    // dialog of the worker's own would hand the main window back enabled
    // when it ends, under the progress window that still stands.
    std::optional<int> chosen;
    UiThread::run([this, &port, &chosen] {
        ComPortPrompt prompt(port);
        chosen = prompt.run(promptOwner());
    });
    return chosen;
}

bool Win32Operator::runDownloadStepsWindow() {
    bool ready = false;
    UiThread::run([this, &ready] { ready = DownloadStepsWindow().run(promptOwner()); });
    return ready;
}

std::optional<bool> Win32Operator::runPciVersionPrompt() {
    std::optional<bool> v4;
    UiThread::run([this, &v4] { v4 = PciVersionPrompt().run(promptOwner()); });
    return v4;
}

void Win32Operator::showBusy(bool busy) {
    UiThread::run([busy] {
        if (busy) WaitCursor::begin();
        else WaitCursor::end();
    });
}

}  // namespace korvane::win32
