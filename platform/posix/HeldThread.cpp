/*
 * Starts a thread that stays held until release() lets it run its body. The object and the thread
 * share one State through a shared_ptr: its flags are guarded by one mutex and signalled through
 * one condition variable. Destroying a HeldThread that was never released marks it abandoned, so
 * its thread ends without running the body. The destructor then joins the thread.
 */
#include "platform/HeldThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace korvane {
namespace {
// When set, create() fails as if no thread could be started.
std::atomic<bool> creationFails{false};
}  // namespace

struct HeldThread::State {
    std::mutex lock;
    std::condition_variable changed;
    bool held = true;
    bool abandoned = false;
    bool ended = false;
    std::thread thread;
};

void HeldThread::setCreationFailsForTesting(bool fails) { creationFails = fails; }

bool HeldThread::create(std::function<void()> body) {
    // Each object holds one thread, so a second create() returns false.
    if (state_ || creationFails) return false;
    auto state = std::make_shared<State>();
    try {
        // The lambda keeps its own copy of the shared_ptr, so State stays valid for as long as the
        // thread uses it.
        state->thread = std::thread([state, body = std::move(body)] {
            bool run = false;
            {
                std::unique_lock<std::mutex> guard(state->lock);
                // Woken by release() or by the destructor. The predicate absorbs spurious
                // wake-ups.
                state->changed.wait(guard, [&] { return !state->held || state->abandoned; });
                run = !state->abandoned;
            }
            if (run) body();
            std::lock_guard<std::mutex> guard(state->lock);
            // `ended` is set whether or not the body ran, so waitForEnd() also succeeds for an
            // abandoned thread.
            state->ended = true;
            state->changed.notify_all();
        });
    } catch (const std::system_error&) {
        // std::thread throws when no thread can be started, and state_ then stays empty.
        return false;
    }
    state_ = std::move(state);
    return true;
}

int HeldThread::release() {
    if (!state_) return 0;
    std::lock_guard<std::mutex> guard(state_->lock);
    // Only the first call releases the thread and returns 1. Later calls return 0.
    if (!state_->held) return 0;
    state_->held = false;
    state_->changed.notify_all();
    return 1;
}

bool HeldThread::waitForEnd(uint32_t timeoutMs) {
    if (!state_) return true;
    std::unique_lock<std::mutex> guard(state_->lock);
    // False when timeoutMs runs out first. Without a thread it returns true at once.
    return state_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return state_->ended; });
}

HeldThread::~HeldThread() {
    if (!state_) return;
    {
        std::lock_guard<std::mutex> guard(state_->lock);
        // A thread that was already released finishes its body, and the join waits for it.
        if (state_->held) state_->abandoned = true;
        state_->changed.notify_all();
    }
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace korvane
