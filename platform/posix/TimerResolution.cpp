#include "platform/TimerResolution.h"

namespace korvane {

// The kernel's timers are already fine-grained.
TimerResolution::TimerResolution() = default;
TimerResolution::~TimerResolution() = default;

int timerResolutionRequestsHeld() { return 0; }

}  // namespace korvane
