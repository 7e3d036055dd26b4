/*
 * Wraps the system tick count and Sleep, counting each sleep per thread. It also lets the thread
 * that pumps messages wait on an event while window messages are still handled.
 */
#include "platform/Tick.h"
#include "platform/win32/TickWin32.h"

#include "platform/MessagePump.h"

#include <windows.h>

namespace korvane {
namespace {
thread_local uint64_t sleeps = 0;
}  // namespace

uint32_t tickCount() { return GetTickCount(); }

void sleepMs(uint32_t milliseconds) {
    ++sleeps;
    Sleep(milliseconds);
}

uint64_t sleepsOnThisThread() { return sleeps; }

bool waitForEvent(HANDLE event, uint32_t timeoutMs) {
    if (!pumpsOnThisThread()) return WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
    const uint32_t start = tickCount();
    for (;;) {
        const uint32_t passed = elapsedSince(start);
        // What is left shrinks after each pump. Once the budget is spent the wait runs with zero,
        // and after a last pump the event is checked once more.
        const DWORD left = passed < timeoutMs ? timeoutMs - passed : 0;
        const DWORD woken = MsgWaitForMultipleObjects(1, &event, FALSE, left, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) return true;
        // Any other result, a timeout included, ends the wait as not set.
        if (woken != WAIT_OBJECT_0 + 1) return false;
        pumpMessages();
        if (left == 0) return WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    }
}

}  // namespace korvane
