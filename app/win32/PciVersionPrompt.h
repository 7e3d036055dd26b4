#pragma once

#include <windows.h>

#include <optional>

namespace korvane::win32 {

// Asks whether the pad is a PCI V4 device when the pad cannot say so itself
// (template 142): "V3" and "V4" end it with OK, Escape or the close box with Cancel.
class PciVersionPrompt {
public:
    // Modal over `owner`: true for "V4", false for "V3", nothing on Cancel.
    std::optional<bool> run(HWND owner);

    bool v4Chosen = false;

private:
    static INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace korvane::win32
