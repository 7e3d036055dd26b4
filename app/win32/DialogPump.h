#pragma once

#include <windows.h>

namespace korvane::win32 {

// The user-interface thread's message pump. Every live modeless dialog (the
// main window, the please-wait and progress windows) is registered here, so
// that each message is first offered to IsDialogMessageA of every one of
// them: that is what makes Tab, Enter and Escape work in a modeless dialog.
class DialogPump {
public:
    static void addDialog(HWND dialog);
    static void removeDialog(HWND dialog);

    // Offers `message` to the registered dialogs; true when one took it.
    static bool takenByDialog(MSG& message);

    // Takes every message waiting for the calling thread off its queue and
    // dispatches it (PeekMessageA, IsDialogMessageA, TranslateMessage,
    // DispatchMessageA), then returns. A WM_QUIT is put back for the loop
    // that owns it.
    static void pumpWaiting();

    // Makes the core's waits on this thread pump with pumpWaiting().
    static void installForThisThread();
};

}  // namespace korvane::win32
