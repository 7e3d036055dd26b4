#pragma once

#include "platform/InstallationConfig.h"

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace korvane::win32 {

inline constexpr UINT kStartupStepMessage = WM_APP + 1;

// The operator's only screen (template 102): the settings group (COM port,
// connection type) and one button per pad model. The model buttons appear
// only once the security services have started, since no load could reach
// the server without them. Runs as a modal dialog for the life of the process.
class MainWindow {
public:
    static constexpr const char* kReadyTitle = "Korvane Brimlet Hosted Field Loader";
    static constexpr const char* kStartingText = "Starting Cryptographic Service Provider ... ";

    MainWindow();

    // Shows the window and runs its modal loop until the operator leaves;
    // returns IDOK ("Exit") or IDCANCEL (Escape, the close box, Alt+F4).
    INT_PTR runModal();

    // The data-exchange members: put into the controls when the window opens,
    // taken back only when the operator leaves through "Exit".
    std::string comPortText;
    int connectionType = -1;  // 0 Serial, 1 USB, -1 none chosen
    bool deferredInitDone = false;
    uint32_t cacheStamp;
    int lastLoadedVariant = 0;

private:
    static INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void onInitDialog();
    void runStartupStep();
    void showModelButtons(const int* ids, int count);
    bool paintMinimised();
    void onCommand(WORD id, WORD notification);
    void pressModelButton(int controlId);
    void transferMembersToControls();
    void transferControlsToMembers();
    void end(INT_PTR result);

    HWND window_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    std::optional<InstallationConfig> installation_;
    bool ended_ = false;
    INT_PTR result_ = IDCANCEL;
    bool pressRunning_ = false;
};

}  // namespace korvane::win32
