#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace korvane {
class SerialPort;
}

namespace korvane::win32 {

// Asked when the pad did not answer after its restart (template 136): the
// operator confirms the cable and may give the new port number. OK reopens
// the load's port on that number and keeps the operator here until a valid
// port opens or Cancel, which leaves the port closed.
class ComPortPrompt {
public:
    explicit ComPortPrompt(SerialPort& port) : port_(port) {}

    // Modal over `owner`; the number the port is now open on, or nothing on Cancel.
    std::optional<int> run(HWND owner);

    std::string portText = "1";
    int chosenPort = 0;

private:
    static INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handleMessage(HWND dialog, UINT message, WPARAM wParam);

    SerialPort& port_;
};

}  // namespace korvane::win32
