#include "app/win32/PadLoaderApp.h"

#include <windows.h>

#include <cstdlib>

// A GUI-subsystem program; the C runtime still parses the command line.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    korvane::win32::PadLoaderApp app;
    return app.run(__argc, __argv);
}
