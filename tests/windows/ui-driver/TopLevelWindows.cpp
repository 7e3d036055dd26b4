/*
 * Takes a snapshot of the desktop's top-level windows through EnumWindows and formats it for
 * failure reports. collect copies each window's process, class, title, visibility and enabled
 * state into a TopLevelWindow. describeTopLevelWindows then lists the visible ones through quoted.
 * The remaining helpers read class names and titles into fixed buffers, compare texts by mode and
 * normalise line ends.
 */
#include "tests/windows/ui-driver/TopLevelWindows.h"

#include <cstdio>

namespace korvane::uidriver {

namespace {

BOOL CALLBACK collect(HWND window, LPARAM into) {
    TopLevelWindow found;
    found.handle = window;
    GetWindowThreadProcessId(window, &found.processId);
    found.className = classNameOf(window);
    found.title = titleOf(window);
    found.visible = IsWindowVisible(window) != FALSE;
    found.enabled = IsWindowEnabled(window) != FALSE;
    // The LPARAM is the address of the vector that topLevelWindows passes; returning TRUE lets the
    // enumeration go on to every window.
    reinterpret_cast<std::vector<TopLevelWindow>*>(into)->push_back(found);
    return TRUE;
}

}  // namespace

std::vector<TopLevelWindow> topLevelWindows() {
    std::vector<TopLevelWindow> all;
    EnumWindows(collect, reinterpret_cast<LPARAM>(&all));
    return all;
}

std::string describeTopLevelWindows() {
    std::string text;
    int hidden = 0;
    for (const TopLevelWindow& window : topLevelWindows()) {
        if (!window.visible) {
            ++hidden;
            continue;
        }
        char handle[32];
        std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(window.handle));
        text += "    " + quoted(window.title) + " class " + quoted(window.className) + " process " +
                std::to_string(window.processId) + (window.enabled ? "" : " disabled") + " (" + handle + ")\n";
    }
    if (text.empty()) text = "    none visible\n";
    // A report always ends with the hidden count, even when no window is visible.
    return text + "    and " + std::to_string(hidden) + " hidden\n";
}

std::string classNameOf(HWND window) {
    char name[256] = {};
    const int length = GetClassNameA(window, name, sizeof name);
    // Zero means no name or a failure, and both give an empty string; a longer name is cut at the
    // buffer's end.
    return std::string(name, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string titleOf(HWND window) {
    char title[1024] = {};
    // For another process's window this reads the kept title and sends nothing.
    const int length = GetWindowTextA(window, title, sizeof title);
    return std::string(title, length > 0 ? static_cast<size_t>(length) : 0);
}

bool textMatches(const std::string& mode, const std::string& actual, const std::string& expected) {
    if (mode == "exact") return actual == expected;
    // This is true when actual begins with expected: "abc" and "ab" match, while "ab" and "abc" do
    // not, because the compared piece is shorter. An empty expected text matches anything.
    if (mode == "prefix") return actual.compare(0, expected.size(), expected) == 0;
    if (mode == "contains") return actual.find(expected) != std::string::npos;
    // An unknown mode matches nothing.
    return false;
}

std::string normaliseLineEnds(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // The LF of a CRLF pair is skipped so that it is not doubled: "a\r\nb\rc" becomes
            // "a\nb\nc".
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace korvane::uidriver
