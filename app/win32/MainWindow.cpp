/*
 * Runs the main dialog as a modeless window with its own message loop, so the first idle moment
 * can post the start-up step. That step starts the security services, sets the title and shows the
 * model buttons. Each model button click reads the port text and check boxes into StationControls
 * and hands them, with the installation config, to pressModelButtonInWindow. Exit copies the
 * controls back into comPortText and connectionType, and Cancel leaves those members untouched.
 * The loop ends once end() sets ended_.
 */
#include "app/win32/MainWindow.h"

#include "app/win32/AboutBox.h"
#include "app/win32/DialogPump.h"
#include "app/win32/MessageBox.h"
#include "app/win32/PleaseWaitWindow.h"
#include "app/win32/ResourceIds.h"
#include "app/win32/WaitCursor.h"
#include "app/win32/Win32Operator.h"
#include "platform/Tick.h"
#include "platform/TimerResolution.h"
#include "platform/TimingTable.h"
#include "workflows/LoadStation.h"
#include "workflows/ModelSelection.h"
#include "workflows/SecurityStartup.h"

#include <commctrl.h>

#include <cstdio>
#include <iterator>

namespace korvane::win32 {
namespace {

// The fourteen Ingenico buttons in the order the start-up step shows them.
constexpr int kIngenicoButtonsFirst[] = {IDC_ISC250, IDC_IWL258, IDC_IPP320, IDC_IPP350,
                                         IDC_IUC285, IDC_ISMP4,  IDC_ISC480, IDC_ICMP};
constexpr int kIngenicoButtonsSecond[] = {IDC_LANE3000, IDC_LANE5000, IDC_LANE7000,
                                          IDC_LANE8000, IDC_MOVE5000, IDC_LINK2500};

// A missing control or an empty text gives an empty string. The buffer first has room for the
// terminator, then is cut back to the text's length.
std::string dialogItemText(HWND dialog, int id) {
    const HWND item = ::GetDlgItem(dialog, id);
    const int length = item != nullptr ? ::GetWindowTextLengthA(item) : 0;
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    if (length > 0) ::GetWindowTextA(item, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

}  // namespace

MainWindow::MainWindow() : cacheStamp(tickCount()) {}

INT_PTR MainWindow::runModal() {
    const HINSTANCE instance = ::GetModuleHandleA(nullptr);
    window_ = ::CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_MAIN_WINDOW), nullptr, &MainWindow::dialogProcedure,
                                   reinterpret_cast<LPARAM>(this));
    // -1 when the dialog could not be created from its template.
    if (window_ == nullptr) return -1;
    DialogPump::addDialog(window_);
    ::ShowWindow(window_, SW_SHOW);
    ::UpdateWindow(window_);

    // The modal loop is ours, so that the first idle moment can post the
    // start-up step once the window is on screen.
    MSG message;
    while (!ended_) {
        // The peek leaves the message queued, so an empty queue marks the idle moment, and only
        // the first idle moment posts the start-up step.
        if (!::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!deferredInitDone) {
                deferredInitDone = true;
                ::PostMessageA(window_, kStartupStepMessage, 0, 0);
            } else {
                ::WaitMessage();
            }
            // After posting, the next turn peeks again and finds the posted message.
            continue;
        }
        // Removes the message the peek found; zero here means WM_QUIT.
        if (!::GetMessageA(&message, nullptr, 0, 0)) {
            // Someone asked the thread to quit: leave as through the close box.
            break;
        }
        // Keys that a registered dialog takes, such as Tab and Enter, are not translated or
        // dispatched again.
        if (DialogPump::takenByDialog(message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    // Unregistered before the window is destroyed, so the pump stops offering messages to this
    // handle.
    DialogPump::removeDialog(window_);
    ::DestroyWindow(window_);
    window_ = nullptr;
    if (bigIcon_ != nullptr) ::DestroyIcon(bigIcon_);
    if (smallIcon_ != nullptr) ::DestroyIcon(smallIcon_);
    // IDOK or IDCANCEL from end(), or whatever result_ held when the loop left through WM_QUIT.
    return result_;
}

void MainWindow::end(INT_PTR result) {
    result_ = result;
    // Only hides the window; runModal's loop sees ended_ on its next turn and destroys it there.
    ended_ = true;
    ::ShowWindow(window_, SW_HIDE);
}

INT_PTR CALLBACK MainWindow::dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        // window_ is set here because WM_INITDIALOG arrives inside CreateDialogParamA, before
        // runModal stores its return value.
        reinterpret_cast<MainWindow*>(lParam)->window_ = dialog;
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrA(dialog, DWLP_USER));
    return self != nullptr ? self->handleMessage(message, wParam, lParam) : FALSE;
}

INT_PTR MainWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        onInitDialog();
        return TRUE;
    case kStartupStepMessage:
        runStartupStep();
        return TRUE;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of a system command, so they are masked off before the
        // compare.
        if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
            runAboutBox(window_);
            return TRUE;
        }
        return FALSE;
    case WM_PAINT:
        // When the window is not minimised, default painting runs.
        return paintMinimised() ? TRUE : FALSE;
    case WM_QUERYDRAGICON:
        return reinterpret_cast<INT_PTR>(bigIcon_);
    case WM_SETCURSOR:
        return WaitCursor::takeSetCursor(window_) ? TRUE : FALSE;
    case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    default:
        (void)lParam;
        return FALSE;
    }
}

void MainWindow::onInitDialog() {
    if (HMENU systemMenu = ::GetSystemMenu(window_, FALSE)) {
        char aboutText[128] = {};
        // The About item and its separator are added only if the string resource loads.
        if (::LoadStringA(::GetModuleHandleA(nullptr), IDS_ABOUTBOX, aboutText, sizeof aboutText) > 0) {
            ::AppendMenuA(systemMenu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuA(systemMenu, MF_STRING, IDM_ABOUTBOX, aboutText);
        }
    }
    const HINSTANCE instance = ::GetModuleHandleA(nullptr);
    bigIcon_ = static_cast<HICON>(::LoadImageA(instance, MAKEINTRESOURCEA(IDI_APP_ICON), IMAGE_ICON,
                                               ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
    smallIcon_ = static_cast<HICON>(::LoadImageA(instance, MAKEINTRESOURCEA(IDI_APP_ICON), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
    ::SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    ::SendMessageA(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
    ::SendDlgItemMessageA(window_, IDC_COM_PORT_SPIN, UDM_SETRANGE32, 1, 255);
    // Fills the controls from the members before the operator can type anything.
    transferMembersToControls();
}

void MainWindow::runStartupStep() {
    bool started = false;
    {
        // The please-wait window lives only within this block, so it closes before the title
        // changes or any button is shown.
        PleaseWaitWindow pleaseWait(window_);
        pleaseWait.setText(kStartingText);
        WaitCursor::begin();
        ::Sleep(50);
        const SecurityStartupResult startup = startSecurityServices(locateInstallationConfig());
        for (const std::string& warning : startup.installation.warnings)
            std::fprintf(stderr, "warning: %s\n", warning.c_str());
        // The configuration is kept whenever start-up got past the configuration stage, even if a
        // later stage failed; pressModelButton refuses to run without it.
        if (startup.stage != SecurityStartupStage::configuration) installation_ = startup.installation.config;
        if (!startup.ready()) showMessage(startup.message);
        started = startup.ready();
        WaitCursor::end();
    }
    // On failure the title is left as it was and no model button is shown here, so no load can
    // start.
    if (!started) return;
    std::string title = kReadyTitle;
    const std::string& notice = TimingTable::instance().notice();
    // For example, a notice "X" gives the title kReadyTitle followed by " - X".
    if (!notice.empty()) title += " - " + notice;
    ::SetWindowTextA(window_, title.c_str());
    showModelButtons(kIngenicoButtonsFirst, static_cast<int>(std::size(kIngenicoButtonsFirst)));
    showModelButtons(kIngenicoButtonsSecond, static_cast<int>(std::size(kIngenicoButtonsSecond)));
}

void MainWindow::showModelButtons(const int* ids, int count) {
    for (int i = 0; i < count; ++i) ::ShowWindow(::GetDlgItem(window_, ids[i]), SW_SHOW);
    for (int i = 0; i < count; ++i) ::EnableWindow(::GetDlgItem(window_, ids[i]), TRUE);
}

bool MainWindow::paintMinimised() {
    if (!::IsIconic(window_)) return false;
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(window_, &paint);
    ::SendMessageA(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    ::GetClientRect(window_, &client);
    // Centres the icon, rounding the half up; for example, a 37-wide client with a 32-wide icon
    // gives x = 3.
    const int x = (client.right - client.left - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, bigIcon_);
    ::EndPaint(window_, &paint);
    return true;
}

void MainWindow::onCommand(WORD id, WORD notification) {
    if (id == IDOK) {
        // "Exit" (and Enter): the only way out that keeps the controls' values.
        transferControlsToMembers();
        end(IDOK);
    } else if (id == IDCANCEL) {
        end(IDCANCEL);
    } else if (notification == BN_CLICKED) {
        pressModelButton(id);
    }
}

void MainWindow::pressModelButton(int controlId) {
    // A click posted while a load runs would start a second one inside the
    // first: the window is disabled then, but a posted message still arrives.
    if (pressRunning_ || !installation_) return;
    pressRunning_ = true;
    // The controls are read at click time rather than from the members, so values edited since
    // Exit are used.
    const StationControls controls = stationControlsFrom(
        dialogItemText(window_, IDC_COM_PORT), ::IsDlgButtonChecked(window_, IDC_SERIAL) == BST_CHECKED,
        ::IsDlgButtonChecked(window_, IDC_USB) == BST_CHECKED,
        ::IsDlgButtonChecked(window_, IDC_DISABLE_BIN_WHITELIST) == BST_CHECKED);
    Win32Operator op(window_);
    // Kept alive for the whole load and released when this function returns.
    const TimerResolution fineTimer;
    pressModelButtonInWindow(op, *installation_, controls, cacheStamp, lastLoadedVariant, controlId);
    pressRunning_ = false;
}

void MainWindow::transferMembersToControls() {
    ::SetDlgItemTextA(window_, IDC_COM_PORT, comPortText.c_str());
    ::CheckDlgButton(window_, IDC_SERIAL, connectionType == 0 ? BST_CHECKED : BST_UNCHECKED);
    ::CheckDlgButton(window_, IDC_USB, connectionType == 1 ? BST_CHECKED : BST_UNCHECKED);
}

void MainWindow::transferControlsToMembers() {
    comPortText = dialogItemText(window_, IDC_COM_PORT);
    // With neither radio button checked the value is -1, and transferMembersToControls then checks
    // neither.
    connectionType = ::IsDlgButtonChecked(window_, IDC_SERIAL) == BST_CHECKED ? 0
                     : ::IsDlgButtonChecked(window_, IDC_USB) == BST_CHECKED  ? 1
                                                                             : -1;
}

}  // namespace korvane::win32
