/*
 * Computes the download-steps window's scroll bar, the move for each scroll request, and its
 * opening height, all from the fixed 847-pixel content height.
 */
#include "app/shell/StepsScroll.h"

#include <algorithm>

namespace korvane {

StepsScrollBar stepsScrollBar(int clientHeight) {
    // For example, a 600-pixel client gives range 247 and page 24, and a client as tall as the
    // content gives range 0 with the bar disabled.
    const int range = clientHeight < kStepsContentHeight ? kStepsContentHeight - clientHeight : 0;
    return {range, range / 10, range > 0};
}

std::optional<int> stepsScrollMove(ScrollCode code, int clientHeight, int offset, int thumbPosition) {
    const int range = kStepsContentHeight - clientHeight;
    const auto up = [&](int step) -> std::optional<int> {
        if (offset <= 0) return std::nullopt;
        return -std::min(step, offset);
    };
    const auto down = [&](int step) -> std::optional<int> {
        if (offset >= range) return std::nullopt;
        return std::min(step, range - offset);
    };
    switch (code) {
    // A line is a hundredth of the range (247 gives 2), a move never passes either end, and a move
    // at an end gives nothing.
    case ScrollCode::lineUp: return up(range / 100);
    case ScrollCode::lineDown: return down(range / 100);
    case ScrollCode::pageUp: return up(range / 10);
    case ScrollCode::pageDown: return down(range / 10);
    case ScrollCode::thumbPosition: return thumbPosition - offset;
    default: return std::nullopt;
    }
}

int stepsWindowHeight(int templateHeight, int workAreaHeight) {
    int height = templateHeight;
    if (kStepsContentHeight >= workAreaHeight) height -= 100;
    return std::min(height, workAreaHeight);
}

}  // namespace korvane
