/*
 * A nesting counter for the hourglass: begin, begin, end leaves it shown, the second end brings
 * the arrow back, and an extra end at depth zero does nothing.
 */
#include "app/win32/WaitCursor.h"

namespace korvane::win32 {
namespace {
int depth = 0;  // the user-interface thread's only
}  // namespace

void WaitCursor::begin() {
    ++depth;
    ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
}

void WaitCursor::end() {
    if (depth > 0 && --depth == 0) ::SetCursor(::LoadCursor(nullptr, IDC_ARROW));
}

bool WaitCursor::shown() { return depth > 0; }

bool WaitCursor::takeSetCursor(HWND dialog) {
    if (!shown()) return false;
    ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
    ::SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
    return true;
}

}  // namespace korvane::win32
