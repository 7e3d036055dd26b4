#pragma once

#include <windows.h>

#include <string>

namespace korvane::win32 {

// The borderless notice shown while the security services start (template
// 107), visible on creation. It disables its owner while it exists and gives
// it back enabled only if it took it.
class PleaseWaitWindow {
public:
    explicit PleaseWaitWindow(HWND owner);
    ~PleaseWaitWindow();
    PleaseWaitWindow(const PleaseWaitWindow&) = delete;
    PleaseWaitWindow& operator=(const PleaseWaitWindow&) = delete;

    void setText(const std::string& text);
    HWND window() const { return window_; }

private:
    HWND owner_;
    HWND window_ = nullptr;
    bool ownerDisabled_ = false;
};

}  // namespace korvane::win32
