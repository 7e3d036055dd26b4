/*
 * Runs the whole desktop program on the calling thread. It takes the single-instance lock, sets up
 * the common controls and adopts the thread as the user-interface thread, then shows the main
 * window between loading and saving the COM port setting.
 */
#include "app/win32/PadLoaderApp.h"

#include "app/shell/DesktopArguments.h"
#include "app/shell/SettingsFile.h"
#include "app/win32/DialogPump.h"
#include "app/win32/MainWindow.h"
#include "app/win32/MessageBox.h"
#include "app/win32/UiThread.h"
#include "platform/InstanceLock.h"

#include <windows.h>
#include <commctrl.h>

namespace korvane::win32 {

int PadLoaderApp::run(int argc, const char* const* argv) {
    InstanceLock mutex;
    // A second copy exits with status 1 before any window is made.
    if (!mutex.acquire()) {
        showMessage(nullptr, kSecondInstanceMessage);
        return 1;
    }
    // The platform's three-dimensional controls: version 6 of the common
    // controls, as the manifest asks, with the up-down and progress classes.
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_UPDOWN_CLASS | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    if (isInstanceCheckOnly(argc, argv)) return 0;

    UiThread::adoptCurrentThread();
    DialogPump::installForThisThread();

    MainWindow window;
    const SettingsFile settings;
    window.comPortText = settings.load();
    window.runModal();
    // Saved however the window closed; a failed write is reported, but the exit status stays 0.
    if (!settings.save(window.comPortText)) showMessage(nullptr, SettingsFile::kWriteFailedMessage);
    return 0;
}

}  // namespace korvane::win32
