/*
 * Reads and drives controls of another program's windows. Every message whose answer is needed
 * goes through ask. ask runs SendMessageTimeoutA on a thread of its own and waits for it with a
 * second to spare, turning a missing answer into a StepFailure. controlText, setControlText,
 * checkState, setCheckState and answersMessages all go through it. controlOf and describeControls
 * look up a window's controls by id and list its direct children for error messages.
 * whyNotPressable says why a control cannot be clicked.
 */
#include "tests/windows/ui-driver/ControlAccess.h"

#include "tests/windows/ui-driver/Session.h"
#include "tests/windows/ui-driver/TopLevelWindows.h"

#include <vector>

namespace korvane::uidriver {

namespace {

// `into` is the address of the caller's vector; returning TRUE keeps the enumeration going over
// every descendant.
BOOL CALLBACK collectChild(HWND child, LPARAM into) {
    reinterpret_cast<std::vector<HWND>*>(into)->push_back(child);
    return TRUE;
}

// One message sent to another program's control and its answer. Lives on
// the heap: a call that never returns keeps it.
struct SentMessage {
    HWND control;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // A copy owned by the struct, so the sending thread writes into memory that stays valid even
    // after ask stops waiting.
    std::vector<char> buffer;  // for WM_GETTEXT and WM_SETTEXT: lParam points here
    LRESULT result = 0;
    BOOL answered = FALSE;
    DWORD error = 0;
};

// lParam is pointed at the struct's own buffer here, on the sending thread. GetLastError is read
// straight after the call, before anything else can change it.
DWORD WINAPI sendOnItsOwnThread(LPVOID data) {
    auto* call = static_cast<SentMessage*>(data);
    if (!call->buffer.empty()) call->lParam = reinterpret_cast<LPARAM>(call->buffer.data());
    DWORD_PTR result = 0;
    call->answered = SendMessageTimeoutA(call->control, call->message, call->wParam, call->lParam,
                                         SMTO_BLOCK | SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &result) != 0;
    call->error = GetLastError();
    call->result = static_cast<LRESULT>(result);
    return 0;
}

// Wine's SendMessageTimeout does not come back when the receiving thread is
// stuck on a lock, so the send runs on a thread of its own, awaited here
// with the same limit; one that never comes back is left behind, and the
// failure ends the run.
LRESULT ask(HWND control, UINT message, WPARAM wParam, LPARAM lParam, const char* what,
            std::vector<char>* buffer = nullptr) {
    // If the wait below times out, this struct is neither read nor freed, because the thread may
    // still write into it.
    auto* call = new SentMessage{control, message, wParam, lParam, {}};
    if (buffer != nullptr) call->buffer = *buffer;
    HANDLE thread = CreateThread(nullptr, 0, sendOnItsOwnThread, call, 0, nullptr);
    if (thread == nullptr) {
        delete call;
        throw StepFailure(std::string("no thread to send ") + what + " (error " + std::to_string(GetLastError()) + ")");
    }
    // The wait is 1000 ms longer than the send's own limit. This lets a send that times out
    // normally report through `answered` and its error code, rather than through this wait.
    const DWORD waited = WaitForSingleObject(thread, kAnswerTimeoutMs + 1000);
    CloseHandle(thread);
    if (waited != WAIT_OBJECT_0)
        throw StepFailure(std::string("the program did not answer ") + what + " within " +
                          std::to_string(kAnswerTimeoutMs) + " ms: its window's thread handles no messages");
    // Copied before delete. The buffer is handed back before the answered check, so the caller
    // gets it even when the call failed.
    const SentMessage done = *call;
    delete call;
    if (buffer != nullptr) *buffer = done.buffer;
    if (!done.answered)
        throw StepFailure(std::string("the program did not answer ") + what + " within " +
                          std::to_string(kAnswerTimeoutMs) + " ms (error " + std::to_string(done.error) + ")");
    return done.result;
}

}  // namespace

// GetDlgItem finds a child by its control id. When none matches, the error lists what the window
// does have.
HWND controlOf(HWND dialog, int id) {
    if (!IsWindow(dialog)) throw StepFailure("the window is gone");
    HWND control = GetDlgItem(dialog, id);
    if (control == nullptr)
        throw StepFailure("the window " + quoted(titleOf(dialog)) + " has no control " + std::to_string(id) +
                          "; its controls:\n" + describeControls(dialog));
    return control;
}

std::string describeControls(HWND dialog) {
    std::vector<HWND> children;
    EnumChildWindows(dialog, collectChild, reinterpret_cast<LPARAM>(&children));
    std::string text;
    for (HWND child : children) {
        // EnumChildWindows also visits grandchildren; only direct children are kept, since those
        // are what GetDlgItem finds by id.
        if (GetParent(child) != dialog) continue;
        text += "    " + std::to_string(GetDlgCtrlID(child)) + " " + classNameOf(child) +
                (IsWindowVisible(child) ? " visible" : " hidden") + (IsWindowEnabled(child) ? "" : " disabled") +
                " " + quoted(titleOf(child)) + "\n";
    }
    return text.empty() ? "    none\n" : text;
}

// For the text "OK", the length is 2, the buffer and WM_GETTEXT's limit are 3, and 2 bytes are
// returned. The result is capped at the reported length, so a larger copied count cannot read past
// the text.
std::string controlText(HWND control) {
    const auto length = static_cast<size_t>(ask(control, WM_GETTEXTLENGTH, 0, 0, "WM_GETTEXTLENGTH"));
    std::vector<char> buffer(length + 1, '\0');
    const auto copied = static_cast<size_t>(ask(control, WM_GETTEXT, buffer.size(), 0, "WM_GETTEXT", &buffer));
    return std::string(buffer.data(), copied < length ? copied : length);
}

// The terminating NUL is added because WM_SETTEXT reads a C string. A FALSE answer means the
// control rejected the text.
void setControlText(HWND control, const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    if (ask(control, WM_SETTEXT, 0, 0, "WM_SETTEXT", &buffer) == FALSE)
        throw StepFailure("the control refused the text " + quoted(text));
}

// WM_NULL does nothing, but it is answered only while the window's thread handles messages. Any
// StepFailure from ask, including having no thread to send on, gives false.
bool answersMessages(HWND window) {
    try {
        ask(window, WM_NULL, 0, 0, "WM_NULL");
        return true;
    } catch (const StepFailure&) {
        return false;
    }
}

LRESULT checkState(HWND control) { return ask(control, BM_GETCHECK, 0, 0, "BM_GETCHECK"); }

void setCheckState(HWND control, WPARAM state) { ask(control, BM_SETCHECK, state, 0, "BM_SETCHECK"); }

// An empty string means the control can be pressed. The control's own visibility and enabled state
// are checked before its top-level window's.
std::string whyNotPressable(HWND control) {
    HWND top = GetAncestor(control, GA_ROOT);
    if (!IsWindowVisible(control)) return "it is hidden";
    if (!IsWindowEnabled(control)) return "it is disabled";
    if (top != nullptr && !IsWindowEnabled(top)) return "its window " + quoted(titleOf(top)) + " is disabled";
    return "";
}

}  // namespace korvane::uidriver
