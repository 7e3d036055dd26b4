#pragma once

namespace korvane {

inline constexpr int kDownloadStepCount = 10;

// The pad maker's factory password for the Terminal Manager and group 1, as keys.
#define KORVANE_FACTORY_PASSWORD_LINE "    Typically 1,Alpha,Alpha,6,6,8,3,1"

// The texts beside the ten pictures of the download-steps window; step 9 has none.
inline constexpr const char* kDownloadStepTexts[kDownloadStepCount] = {
    "1. Press F2 and F4 simultaneously",
    "2. Enter Terminal Manager password\n" KORVANE_FACTORY_PASSWORD_LINE,
    "3. Select Download",
    "4. Select Group ID 1",
    "5. Enter GID 1 Password\n" KORVANE_FACTORY_PASSWORD_LINE,
    "6. Select Single-app",
    "7. Select Full dnld",
    "8. Select Communication Type\n   Typically USB Dev (on second page)",
    "",
    "10. Device is ready to receive download",
};

#undef KORVANE_FACTORY_PASSWORD_LINE

}  // namespace korvane
