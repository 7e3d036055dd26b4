/*
 * Shows the please-wait notice as a modeless dialog, disabling its owner while the notice exists
 * and registering it with DialogPump; the destructor re-enables the owner and unregisters and
 * destroys the notice.
 */
#include "app/win32/PleaseWaitWindow.h"

#include "app/win32/DialogPump.h"
#include "app/win32/ResourceIds.h"

namespace korvane::win32 {
namespace {

// FALSE to WM_INITDIALOG as well: the notice never takes the keyboard.
INT_PTR CALLBACK pleaseWaitProcedure(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

}  // namespace

PleaseWaitWindow::PleaseWaitWindow(HWND owner) : owner_(owner) {
    // An owner that is already disabled is left alone and not recorded, so the destructor never
    // enables a window that something else turned off.
    if (owner_ != nullptr && ::IsWindowEnabled(owner_)) {
        ::EnableWindow(owner_, FALSE);
        ownerDisabled_ = true;
    }
    window_ = ::CreateDialogParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PLEASE_WAIT), owner_,
                                   &pleaseWaitProcedure, 0);
    if (window_ != nullptr) {
        DialogPump::addDialog(window_);
        ::UpdateWindow(window_);
    }
}

PleaseWaitWindow::~PleaseWaitWindow() {
    if (ownerDisabled_ && ::IsWindow(owner_)) ::EnableWindow(owner_, TRUE);
    if (window_ != nullptr) {
        DialogPump::removeDialog(window_);
        ::DestroyWindow(window_);
    }
}

void PleaseWaitWindow::setText(const std::string& text) {
    // A window that failed to be created makes this do nothing; UpdateWindow repaints at once, so
    // the new text shows while the thread is busy.
    if (window_ == nullptr) return;
    ::SetDlgItemTextA(window_, IDC_PLEASE_WAIT_TEXT, text.c_str());
    ::UpdateWindow(window_);
}

}  // namespace korvane::win32
