/*
 * Keeps one process-wide pump hook and the id of the thread that installed it, both guarded by one
 * mutex. Pumping runs the hook only on that thread. sleepPumping splits a pause into slices and
 * pumps after each one.
 */
#include "platform/MessagePump.h"

#include "platform/Tick.h"

#include <mutex>
#include <thread>

namespace korvane {
namespace {
std::mutex hookLock;
MessagePumpHook installedHook;
std::thread::id hookThread;
}  // namespace

void setMessagePumpHook(MessagePumpHook hook) {
    std::lock_guard<std::mutex> guard(hookLock);
    installedHook = std::move(hook);
    hookThread = std::this_thread::get_id();
}

void pumpMessages() {
    MessagePumpHook hook;
    {
        std::lock_guard<std::mutex> guard(hookLock);
        // The hook is copied out and called after the lock is released, so a hook that installs or
        // removes a hook does not block on hookLock.
        if (!installedHook || hookThread != std::this_thread::get_id()) return;
        hook = installedHook;
    }
    hook();
}

bool pumpsOnThisThread() {
    std::lock_guard<std::mutex> guard(hookLock);
    return installedHook && hookThread == std::this_thread::get_id();
}

void sleepPumping(uint32_t durationMs) {
    constexpr uint32_t kSliceMs = 10;
    const uint32_t start = tickCount();
    // The time passed is read again from the tick after each slice, so time spent in the hook
    // counts too: a 25 ms pause sleeps 10, then 10, then whatever is left.
    for (uint32_t passed = 0; passed < durationMs; passed = elapsedSince(start)) {
        const uint32_t left = durationMs - passed;
        sleepMs(left < kSliceMs ? left : kSliceMs);
        pumpMessages();
    }
}

}  // namespace korvane
