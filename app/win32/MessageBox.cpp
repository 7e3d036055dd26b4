/*
 * Each message goes first to standard error, with every "\r\n" collapsed to "\n", then to a modal
 * OK box over the given or active window.
 */
#include "app/win32/MessageBox.h"

#include <cstdio>

namespace korvane::win32 {

void showMessage(const std::string& text) { showMessage(::GetActiveWindow(), text); }

void showMessage(HWND owner, const std::string& text) {
    std::string line = text;
    for (std::size_t at = line.find("\r\n"); at != std::string::npos; at = line.find("\r\n", at)) line.replace(at, 2, "\n");
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    ::MessageBoxA(owner, text.c_str(), kMessageTitle, MB_OK);
}

}  // namespace korvane::win32
