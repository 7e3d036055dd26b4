/*
 * Runs the download-steps dialog modally, fills its ten step labels, fits its height to the work
 * area and drives its vertical scroll bar by the StepsScroll rules. onResize rebuilds the bar from
 * the client height. onScroll turns each WM_VSCROLL into a ScrollCode, asks stepsScrollMove for
 * the move, then shifts the offset, the thumb and the painted content by it. scrollOffset_ and
 * clientHeight_ carry that state from one message to the next.
 */
#include "app/win32/DownloadStepsWindow.h"

#include "app/shell/DownloadStepTexts.h"
#include "app/shell/StepsScroll.h"
#include "app/win32/ResourceIds.h"

#include <optional>

namespace korvane::win32 {
namespace {

// Any other request code gives nothing, and onScroll then ignores the message.
std::optional<ScrollCode> scrollCodeOf(WORD request) {
    switch (request) {
    case SB_LINEUP: return ScrollCode::lineUp;
    case SB_LINEDOWN: return ScrollCode::lineDown;
    case SB_PAGEUP: return ScrollCode::pageUp;
    case SB_PAGEDOWN: return ScrollCode::pageDown;
    case SB_THUMBPOSITION: return ScrollCode::thumbPosition;
    case SB_THUMBTRACK: return ScrollCode::thumbTrack;
    case SB_TOP: return ScrollCode::top;
    case SB_BOTTOM: return ScrollCode::bottom;
    case SB_ENDSCROLL: return ScrollCode::endScroll;
    default: return std::nullopt;
    }
}

}  // namespace

bool DownloadStepsWindow::run(HWND owner) {
    // Only the DOWNLOAD button's id counts as yes, so Cancel, Escape or a dialog that failed to
    // open all give false.
    return ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_DOWNLOAD_STEPS), owner,
                             &DownloadStepsWindow::dialogProcedure, reinterpret_cast<LPARAM>(this)) == IDC_DOWNLOAD;
}

INT_PTR CALLBACK DownloadStepsWindow::dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<DownloadStepsWindow*>(::GetWindowLongPtrA(dialog, DWLP_USER));
    return self != nullptr ? self->handleMessage(dialog, message, wParam, lParam) : FALSE;
}

INT_PTR DownloadStepsWindow::handleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        onOpen(dialog);
        return TRUE;
    case WM_SIZE:
        // The high word of lParam is the new client height.
        onResize(dialog, HIWORD(lParam));
        return FALSE;
    case WM_VSCROLL:
        onScroll(dialog, wParam);
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_DOWNLOAD || LOWORD(wParam) == IDCANCEL) {
            ::EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

void DownloadStepsWindow::onOpen(HWND dialog) {
    for (int step = 0; step < kDownloadStepCount; ++step)
        ::SetDlgItemTextA(dialog, IDC_STEP_TEXT_FIRST + step, kDownloadStepTexts[step]);
    ::GetWindowRect(dialog, &windowRect_);
    scrollOffset_ = 0;
    RECT workArea{};
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
    const int templateHeight = windowRect_.bottom - windowRect_.top;
    // For example, a 900-high template on an 800-high work area: 847 is at least 800, so the
    // height becomes 900 - 100 = 800, which is already within the work area.
    const int height = stepsWindowHeight(templateHeight, workArea.bottom - workArea.top);
    if (height != templateHeight) {
        // Same left, top and width; the content then scrolls to its last step.
        ::SetWindowPos(dialog, nullptr, windowRect_.left, windowRect_.top, windowRect_.right - windowRect_.left, height,
                       SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT client{};
    ::GetClientRect(dialog, &client);
    // Called directly so the bar matches the final client height, whether or not SetWindowPos ran.
    onResize(dialog, client.bottom - client.top);
}

void DownloadStepsWindow::onResize(HWND dialog, int clientHeight) {
    clientHeight_ = clientHeight;
    const StepsScrollBar bar = stepsScrollBar(clientHeight);
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    info.nMin = 0;
    info.nMax = bar.maximum;
    info.nPage = static_cast<UINT>(bar.pageSize);
    info.nPos = 0;
    ::SetScrollInfo(dialog, SB_VERT, &info, TRUE);
    // Always there, disabled when there is nothing to scroll.
    ::ShowScrollBar(dialog, SB_VERT, TRUE);
    ::EnableScrollBar(dialog, SB_VERT, bar.enabled ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
}

void DownloadStepsWindow::onScroll(HWND dialog, WPARAM request) {
    const std::optional<ScrollCode> code = scrollCodeOf(LOWORD(request));
    if (!code) return;
    const std::optional<int> move = stepsScrollMove(*code, clientHeight_, scrollOffset_, HIWORD(request));
    if (!move) return;
    // ScrollWindow shifts the painted content up by the move, so a positive move brings the later
    // steps into view.
    scrollOffset_ += *move;
    ::SetScrollPos(dialog, SB_VERT, scrollOffset_, TRUE);
    ::ScrollWindow(dialog, 0, -*move, nullptr, nullptr);
}

}  // namespace korvane::win32
