// A picture of the screen, and the proof that it shows the window it is of.
#include "tests/windows/ui-driver/Commands.h"
#include "tests/windows/ui-driver/PngWriter.h"
#include "tests/windows/ui-driver/ScreenCapture.h"
#include "tests/windows/ui-driver/TopLevelWindows.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace korvane::uidriver {

namespace {

// A dialog has at least its face, its text and its edges; an empty or
// black screen has one colour.
constexpr size_t kColoursOfAWindow = 3;
constexpr int kPaintTimeoutMs = 10000;

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw StepFailure("cannot create " + quoted(path));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) throw StepFailure("cannot write " + quoted(path));
}

BOOL CALLBACK findPendingPaint(HWND child, LPARAM pending) {
    if (GetUpdateRect(child, nullptr, FALSE)) *reinterpret_cast<bool*>(pending) = true;
    return TRUE;
}

// Whether the window or one of its controls still waits for WM_PAINT. Asks
// the system only: nothing is sent to the window.
bool paintPending(HWND window) {
    bool pending = GetUpdateRect(window, nullptr, FALSE) != FALSE;
    EnumChildWindows(window, findPendingPaint, reinterpret_cast<LPARAM>(&pending));
    return pending;
}

bool sameArea(const ScreenImage& a, const ScreenImage& b, const RECT& area) {
    if (a.width != b.width || a.height != b.height) return false;
    const size_t rowBytes = static_cast<size_t>(area.right - area.left) * 3;
    for (LONG y = area.top; y < area.bottom; ++y) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(area.left)) * 3;
        if (std::memcmp(a.rgb.data() + at, b.rgb.data() + at, rowBytes) != 0) return false;
    }
    return true;
}

std::string describeRect(const RECT& rect) {
    char text[96];
    std::snprintf(text, sizeof text, "(%ld,%ld)-(%ld,%ld)", static_cast<long>(rect.left), static_cast<long>(rect.top),
                  static_cast<long>(rect.right), static_cast<long>(rect.bottom));
    return text;
}

Action parseScreenshot(Arguments& arguments, ParseContext& context) {
    const std::string file = arguments.take("a file name");
    if (file.find_first_of("\\/:") != std::string::npos) throw ScriptError("screenshot: a plain name, without a folder");
    const std::string name = arguments.take("a window name");
    context.needWindow(name);
    arguments.options({{"timeout", 1}});
    const int timeout = arguments.numberOption("timeout", kPaintTimeoutMs);
    return [=](Session& session) {
        HWND window = session.window(name);
        if (!IsWindowVisible(window)) throw StepFailure("the window \"" + name + "\" is not on the screen");
        RECT rect{};
        GetWindowRect(window, &rect);
        const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        if (rect.left < screen.left || rect.top < screen.top || rect.right > screen.right ||
            rect.bottom > screen.bottom || rect.right <= rect.left || rect.bottom <= rect.top)
            throw StepFailure("the window \"" + name + "\" at " + describeRect(rect) + " does not lie on the screen " +
                              describeRect(screen));

        // A window just shown may not have painted yet, and what it painted
        // reaches the screen a moment later: look until nothing waits to be
        // painted and two looks agree. A window that keeps changing (a
        // status line, the progress bar) is taken as last seen.
        ScreenImage image, previous;
        size_t colours = 0;
        const bool steady = pollUntil(timeout, [&] {
            const bool painted = !paintPending(window);
            previous = std::move(image);
            image = captureScreen();
            colours = distinctColours(image, rect, kColoursOfAWindow);
            return painted && colours >= kColoursOfAWindow && sameArea(image, previous, rect);
        });
        CreateDirectoryA(session.screenshotFolder.c_str(), nullptr);
        const std::string path = session.screenshotFolder + "\\" + file + ".png";
        writeFile(path, encodePng(image.width, image.height, image.rgb));
        if (colours < kColoursOfAWindow)
            throw StepFailure("the screen shows " + std::to_string(colours) + " colour(s) where the window \"" + name +
                              "\" lies, " + describeRect(rect) + ": no window drawn there (picture in " + path + ")");
        std::printf("    %s: %dx%d, window at %s%s\n", path.c_str(), image.width, image.height, describeRect(rect).c_str(),
                    steady ? "" : ", still changing");
    };
}

}  // namespace

const std::vector<Command>& screenshotCommands() {
    static const std::vector<Command> commands = {
        {"screenshot", "screenshot FILE-NAME NAME [timeout MS]", parseScreenshot},
    };
    return commands;
}

}  // namespace korvane::uidriver
