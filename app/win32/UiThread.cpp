/*
 * Moves work from load workers onto the user-interface thread through a hidden message-only
 * window. adoptCurrentThread records the thread and creates that window, run sends the window a
 * request that carries a pointer to the caller's function, and relayProcedure calls the function
 * there.
 */
#include "app/win32/UiThread.h"

#include <windows.h>

namespace korvane::win32 {
namespace {

constexpr UINT kRunRequest = WM_APP + 3;
constexpr const char* kRelayClass = "KorvaneUiThreadRelay";

// Zero until adoptCurrentThread runs; while it is zero, isCurrent is true on every thread, so run
// calls the work inline wherever it is invoked.
DWORD uiThreadId = 0;
HWND relayWindow = nullptr;

LRESULT CALLBACK relayProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunRequest) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 0;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

bool UiThread::adoptCurrentThread() {
    uiThreadId = ::GetCurrentThreadId();
    WNDCLASSA relayClass{};
    relayClass.lpfnWndProc = &relayProcedure;
    relayClass.hInstance = ::GetModuleHandleA(nullptr);
    relayClass.lpszClassName = kRelayClass;
    ::RegisterClassA(&relayClass);
    relayWindow = ::CreateWindowExA(0, kRelayClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    ::GetModuleHandleA(nullptr), nullptr);
    return relayWindow != nullptr;
}

bool UiThread::isCurrent() { return uiThreadId == 0 || ::GetCurrentThreadId() == uiThreadId; }

void UiThread::run(const std::function<void()>& work) {
    if (isCurrent() || relayWindow == nullptr) {
        work();
        return;
    }
    // Sent, not posted: the worker waits, and a modal loop on the
    // user-interface thread handles a sent message as readily as its own.
    ::SendMessageA(relayWindow, kRunRequest, 0, reinterpret_cast<LPARAM>(&work));
}

}  // namespace korvane::win32
