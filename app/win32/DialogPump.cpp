#include "app/win32/DialogPump.h"

#include "platform/MessagePump.h"

#include <algorithm>
#include <vector>

namespace korvane::win32 {
namespace {

// Only the user-interface thread creates dialogs and pumps them.
std::vector<HWND>& liveDialogs() {
    static std::vector<HWND> dialogs;
    return dialogs;
}

}  // namespace

void DialogPump::addDialog(HWND dialog) { liveDialogs().push_back(dialog); }

void DialogPump::removeDialog(HWND dialog) {
    auto& dialogs = liveDialogs();
    dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), dialog), dialogs.end());
}

bool DialogPump::takenByDialog(MSG& message) {
    // A copy: a dialog may come or go while the message is handled.
    const std::vector<HWND> dialogs = liveDialogs();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it)
        if (::IsWindow(*it) && ::IsDialogMessageA(*it, &message)) return true;
    return false;
}

void DialogPump::pumpWaiting() {
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (takenByDialog(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
}

void DialogPump::installForThisThread() { setMessagePumpHook([] { pumpWaiting(); }); }

}  // namespace korvane::win32
