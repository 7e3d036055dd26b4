#pragma once

namespace korvane {

// While it lives, the system timer ticks every millisecond, so the few-ms
// pauses of a load last what they say rather than one default tick (about
// 15.6 ms on Windows). Nothing to ask for elsewhere.
class TimerResolution {
public:
    TimerResolution();
    ~TimerResolution();
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;

private:
    bool held_ = false;
};

// How many requests the system holds for this program now (for the tests).
int timerResolutionRequestsHeld();

}  // namespace korvane
