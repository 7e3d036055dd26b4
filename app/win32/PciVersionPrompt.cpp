/*
 * Shows the V3/V4 question as a modal dialog and hands the answer back through the v4Chosen
 * member, which the dialog procedure reaches through the object pointer kept in the dialog's
 * DWLP_USER slot.
 */
#include "app/win32/PciVersionPrompt.h"

#include "app/win32/ResourceIds.h"

namespace korvane::win32 {

std::optional<bool> PciVersionPrompt::run(HWND owner) {
    v4Chosen = false;
    const INT_PTR result = ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_PCI_VERSION), owner,
                                             &PciVersionPrompt::dialogProcedure, reinterpret_cast<LPARAM>(this));
    // IDOK comes only from the V3 or V4 button; Cancel, and -1 from a dialog that could not be
    // created, both give nothing.
    if (result != IDOK) return std::nullopt;
    return v4Chosen;
}

INT_PTR CALLBACK PciVersionPrompt::dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        return TRUE;
    }
    if (message != WM_COMMAND) return FALSE;
    auto* self = reinterpret_cast<PciVersionPrompt*>(::GetWindowLongPtrA(dialog, DWLP_USER));
    switch (LOWORD(wParam)) {
    case IDC_PCI_V3:
        self->v4Chosen = false;
        ::EndDialog(dialog, IDOK);
        return TRUE;
    case IDC_PCI_V4:
        self->v4Chosen = true;
        ::EndDialog(dialog, IDOK);
        return TRUE;
    case IDCANCEL:
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace korvane::win32
