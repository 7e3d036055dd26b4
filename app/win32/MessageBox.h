#pragma once

#include <windows.h>

#include <string>

namespace korvane::win32 {

inline constexpr const char* kMessageTitle = "KorvaneFieldLoader";

// A message with only an OK button, owned by the calling thread's active
// window (none on a thread without one). The text also goes to standard
// error, line ends made "\n", so a script or a support desk sees it.
void showMessage(const std::string& text);

// The same, owned by `owner`.
void showMessage(HWND owner, const std::string& text);

}  // namespace korvane::win32
