/*
 * Shows the about dialog modally and closes it on OK or Cancel, with that button's id as its
 * result.
 */
#include "app/win32/AboutBox.h"

#include "app/win32/ResourceIds.h"

namespace korvane::win32 {
namespace {

INT_PTR CALLBACK aboutProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        ::EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

void runAboutBox(HWND owner) {
    ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_ABOUTBOX), owner, &aboutProcedure, 0);
}

}  // namespace korvane::win32
