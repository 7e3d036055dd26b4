/*
 * Asks the system for a 1 ms timer period for each object's lifetime, and counts process-wide the
 * requests that succeeded and are still held.
 */
#include "platform/TimerResolution.h"

#include <atomic>
#include <windows.h>
#include <timeapi.h>

namespace korvane {
namespace {
std::atomic<int> held{0};
}  // namespace

TimerResolution::TimerResolution() : held_(timeBeginPeriod(1) == TIMERR_NOERROR) {
    if (held_) ++held;
}

TimerResolution::~TimerResolution() {
    if (!held_) return;
    timeEndPeriod(1);
    --held;
}

int timerResolutionRequestsHeld() { return held; }

}  // namespace korvane
