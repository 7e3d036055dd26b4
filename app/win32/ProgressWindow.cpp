#include "app/win32/ProgressWindow.h"

#include "app/win32/DialogPump.h"
#include "app/win32/ResourceIds.h"
#include "app/win32/WaitCursor.h"
#include "job/StatusMailbox.h"

#include <commctrl.h>

namespace korvane::win32 {

ProgressWindow::ProgressWindow(HWND owner) : owner_(owner) {
    if (owner_ != nullptr && ::IsWindow(owner_) && ::IsWindowEnabled(owner_)) {
        ::EnableWindow(owner_, FALSE);
        ownerDisabled_ = true;
    }
    window_ = ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PROGRESS_WINDOW), owner_,
                                   &ProgressWindow::dialogProcedure, reinterpret_cast<LPARAM>(this));
    if (window_ == nullptr) {
        // The load goes on without a window; the owner is not left disabled.
        if (ownerDisabled_) ::EnableWindow(owner_, TRUE);
        ownerDisabled_ = false;
        return;
    }
    DialogPump::addDialog(window_);
    const HWND target = window_;
    // Posted, never sent: a worker must not wait for the user-interface thread.
    handle_ = ProgressWindowHandle::open([target] { ::PostMessageA(target, kStatusWaitingMessage, 0, 0); });
}

ProgressWindow::~ProgressWindow() {
    handle_.retire();
    if (window_ == nullptr) return;
    // The owner first, so that it takes the activation back from this window.
    if (ownerDisabled_ && ::IsWindow(owner_)) ::EnableWindow(owner_, TRUE);
    DialogPump::removeDialog(window_);
    ::DestroyWindow(window_);
}

void ProgressWindow::show() {
    if (window_ == nullptr) return;
    ::ShowWindow(window_, SW_SHOW);
    ::InvalidateRect(window_, nullptr, TRUE);
    ::UpdateWindow(window_);
}

void ProgressWindow::hide() {
    if (window_ != nullptr) ::ShowWindow(window_, SW_HIDE);
}

INT_PTR CALLBACK ProgressWindow::dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        reinterpret_cast<ProgressWindow*>(lParam)->window_ = dialog;
    }
    auto* self = reinterpret_cast<ProgressWindow*>(::GetWindowLongPtrA(dialog, DWLP_USER));
    return self != nullptr ? self->handleMessage(message, wParam, lParam) : FALSE;
}

INT_PTR ProgressWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND bar = ::GetDlgItem(window_, IDC_PROGRESS_BAR);
    switch (message) {
    case WM_INITDIALOG:
        ::SendMessageA(bar, PBM_SETRANGE32, kBarLowest, kBarHighest);
        ::SendMessageA(bar, PBM_SETSTEP, kBarStep, 0);
        return TRUE;
    case WM_SHOWWINDOW:
        if (wParam) {
            ::SetFocus(bar);
            ::SendMessageA(bar, PBM_SETPOS, 0, 0);
            ::SetTimer(window_, kTickTimer, kTickMs, nullptr);
            ::EnableWindow(::GetDlgItem(window_, IDC_PROGRESS_CANCEL), TRUE);
        } else {
            ::KillTimer(window_, kTickTimer);
        }
        return FALSE;
    case WM_TIMER:
        // The bar wraps to its start once it passes its end: a sweep every ten ticks.
        if (wParam == kTickTimer) ::SendMessageA(bar, PBM_STEPIT, 0, 0);
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL) onCancel();
        return TRUE;
    case kStatusWaitingMessage:
        if (HWND status = ::GetDlgItem(window_, IDC_PROGRESS_STATUS))
            ::SetWindowTextA(status, StatusMailbox::processWide().text().c_str());
        return TRUE;
    case WM_SETCURSOR:
        return WaitCursor::takeSetCursor(window_) ? TRUE : FALSE;
    default:
        (void)lParam;
        return FALSE;
    }
}

void ProgressWindow::onCancel() {
    // Cancel and Escape alike; once sent, the button is disabled and a second press does nothing.
    const HWND cancel = ::GetDlgItem(window_, IDC_PROGRESS_CANCEL);
    if (cancel == nullptr || !::IsWindowEnabled(cancel)) return;
    ::EnableWindow(cancel, FALSE);
    ::SetWindowTextA(cancel, kCancelSentCaption);
    noteCancel();
}

}  // namespace korvane::win32
