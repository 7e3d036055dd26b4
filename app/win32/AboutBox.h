#pragma once

#include <windows.h>

namespace korvane::win32 {

// The program's icon, name and version (template 100), reached through the
// system menu's "&About KorvaneFieldLoader..." item.
void runAboutBox(HWND owner);

}  // namespace korvane::win32
