#pragma once

#include <cstdint>
#include <windows.h>

namespace korvane {

// Waits up to `timeoutMs` for `event`, ending as soon as it is set. On the
// thread that pumps messages a window message wakes the wait too: it is
// pumped and the wait goes on for what is left. True when the event was set.
bool waitForEvent(HANDLE event, uint32_t timeoutMs);

// How many times sleepMs() has slept on this thread (for the tests: a wait
// that ends on its event sleeps none).
uint64_t sleepsOnThisThread();

}  // namespace korvane
