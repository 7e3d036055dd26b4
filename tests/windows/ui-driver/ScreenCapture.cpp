/*
 * Copies the primary screen through GDI into a top-down 32-bit DIB section and repacks its pixels
 * as RGB rows in a ScreenImage. GdiObjects holds each GDI object as it is created, and its
 * destructor releases what was made, in reverse order, also when gdiFailed throws part way.
 * distinctColours then counts the colours inside a rectangle of such an image, stopping as soon as
 * it has seen enough.
 */
#include "tests/windows/ui-driver/ScreenCapture.h"

#include "tests/windows/ui-driver/Session.h"

#include <string>
#include <unordered_set>

namespace korvane::uidriver {

namespace {

// Releases what GetDC and friends handed out, on every way out.
struct GdiObjects {
    HDC screen = nullptr;
    HDC memory = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    ~GdiObjects() {
        // The old bitmap is selected back first, so the DIB is no longer selected into the memory
        // DC when it is deleted.
        if (previous != nullptr) SelectObject(memory, previous);
        if (bitmap != nullptr) DeleteObject(bitmap);
        if (memory != nullptr) DeleteDC(memory);
        if (screen != nullptr) ReleaseDC(nullptr, screen);
    }
};

// Reads GetLastError straight away, before anything else can change it.
[[noreturn]] void gdiFailed(const char* call) {
    throw StepFailure(std::string(call) + " failed (error " + std::to_string(GetLastError()) + ")");
}

}  // namespace

ScreenImage captureScreen() {
    ScreenImage image;
    image.width = GetSystemMetrics(SM_CXSCREEN);
    image.height = GetSystemMetrics(SM_CYSCREEN);
    if (image.width <= 0 || image.height <= 0) throw StepFailure("the system reports no screen size");

    GdiObjects gdi;
    if ((gdi.screen = GetDC(nullptr)) == nullptr) gdiFailed("GetDC(NULL)");
    if ((gdi.memory = CreateCompatibleDC(gdi.screen)) == nullptr) gdiFailed("CreateCompatibleDC");
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    gdi.bitmap = CreateDIBSection(gdi.screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (gdi.bitmap == nullptr || bits == nullptr) gdiFailed("CreateDIBSection");
    gdi.previous = SelectObject(gdi.memory, gdi.bitmap);
    // CAPTUREBLT also copies layered windows, so the picture matches what is on the screen.
    if (!BitBlt(gdi.memory, 0, 0, image.width, image.height, gdi.screen, 0, 0, SRCCOPY | CAPTUREBLT))
        gdiFailed("BitBlt from the screen");
    // Makes GDI finish the copy before the bits are read directly.
    GdiFlush();

    // Each pixel of the DIB is B, G, R and an unused byte.
    const auto* pixels = static_cast<const uint8_t*>(bits);
    const size_t count = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    image.rgb.resize(count * 3);
    for (size_t i = 0; i < count; ++i) {
        // The DIB holds B, G, R; the image wants R, G, B.
        image.rgb[i * 3] = pixels[i * 4 + 2];
        image.rgb[i * 3 + 1] = pixels[i * 4 + 1];
        image.rgb[i * 3 + 2] = pixels[i * 4];
    }
    return image;
}

size_t distinctColours(const ScreenImage& image, const RECT& area, size_t enough) {
    std::unordered_set<uint32_t> seen;
    for (LONG y = area.top; y < area.bottom; ++y) {
        for (LONG x = area.left; x < area.right; ++x) {
            // Rows are width * 3 bytes apart, with the row at the top first.
            const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 3;
            seen.insert(static_cast<uint32_t>(image.rgb[at]) << 16 | static_cast<uint32_t>(image.rgb[at + 1]) << 8 |
                        image.rgb[at + 2]);
            // Stops at the first colour that reaches `enough`: with `enough` 3, the third new
            // colour returns 3. An empty area returns 0.
            if (seen.size() >= enough) return seen.size();
        }
    }
    return seen.size();
}

}  // namespace korvane::uidriver
