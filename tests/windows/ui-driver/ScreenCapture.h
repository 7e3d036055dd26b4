#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::uidriver {

// The screen as the operator would see it, rows top to bottom, RGB.
struct ScreenImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
};

// The whole primary screen, copied from the screen's device context into a
// DIB section (GDI's BitBlt). Throws a StepFailure naming the GDI call that
// failed.
ScreenImage captureScreen();

// How many different colours the pixels inside `area` have, counting no
// further than `enough`. `area` must lie on the image.
size_t distinctColours(const ScreenImage& image, const RECT& area, size_t enough);

}  // namespace korvane::uidriver
