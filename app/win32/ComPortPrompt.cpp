/*
 * Runs the modal COM-port dialog and ties it to this object through DWLP_USER: WM_INITDIALOG
 * stores the pointer, and later messages fetch it and go to handleMessage. On OK the typed text
 * goes into portText and through decimalValue into chosenPort. reopenLoadPort then tries that
 * number on the load's port, and a failure shows its error and keeps the dialog open.
 */
#include "app/win32/ComPortPrompt.h"

#include "app/win32/MessageBox.h"
#include "app/win32/ResourceIds.h"
#include "job/DecimalValue.h"
#include "pad/SerialPort.h"
#include "workflows/PortCheck.h"

#include <commctrl.h>

namespace korvane::win32 {

std::optional<int> ComPortPrompt::run(HWND owner) {
    const INT_PTR result = ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_COM_PORT_PROMPT), owner,
                                             &ComPortPrompt::dialogProcedure, reinterpret_cast<LPARAM>(this));
    if (result != IDOK) return std::nullopt;
    return chosenPort;
}

INT_PTR CALLBACK ComPortPrompt::dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages before WM_INITDIALOG find no pointer yet and get FALSE.
    if (message == WM_INITDIALOG) ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<ComPortPrompt*>(::GetWindowLongPtrA(dialog, DWLP_USER));
    return self != nullptr ? self->handleMessage(dialog, message, wParam) : FALSE;
}

INT_PTR ComPortPrompt::handleMessage(HWND dialog, UINT message, WPARAM wParam) {
    switch (message) {
    case WM_INITDIALOG:
        ::SendDlgItemMessageA(dialog, IDC_NEW_PORT_SPIN, UDM_SETRANGE32, 1, 255);
        ::SetDlgItemTextA(dialog, IDC_NEW_PORT, portText.c_str());
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // Text longer than 255 characters is cut off to fit the buffer.
            char text[256] = {};
            ::GetDlgItemTextA(dialog, IDC_NEW_PORT, text, sizeof text);
            portText = text;
            // chosenPort is set before the reopen, so it holds the last number tried even when
            // that number failed.
            chosenPort = decimalValue(portText);
            std::string error;
            if (!reopenLoadPort(port_, chosenPort, error)) {
                showMessage(dialog, error);
                return TRUE;
            }
            ::EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            // The load then finds the port closed and says the pad could not be reached.
            port_.close();
            ::EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace korvane::win32
