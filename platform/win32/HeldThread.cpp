#include "platform/HeldThread.h"

#include <windows.h>

#include <atomic>

namespace korvane {
namespace {
std::atomic<bool> creationFails{false};
}  // namespace

// The thread is made suspended, as a load worker is; a thread given up while
// still suspended is resumed only to return at once without running the body.
struct HeldThread::State {
    std::function<void()> body;
    std::atomic<bool> abandoned{false};
    HANDLE thread = nullptr;
    bool released = false;

    static DWORD WINAPI run(LPVOID parameter) {
        auto* state = static_cast<State*>(parameter);
        if (!state->abandoned) state->body();
        return 0;
    }
};

void HeldThread::setCreationFailsForTesting(bool fails) { creationFails = fails; }

bool HeldThread::create(std::function<void()> body) {
    if (state_ || creationFails) return false;
    auto state = std::make_shared<State>();
    state->body = std::move(body);
    // Normal priority and the default stack size; the handle is ours to close.
    state->thread = ::CreateThread(nullptr, 0, &State::run, state.get(), CREATE_SUSPENDED, nullptr);
    if (state->thread == nullptr) return false;
    state_ = std::move(state);
    return true;
}

int HeldThread::release() {
    if (!state_ || state_->released) return 0;
    const DWORD previousCount = ::ResumeThread(state_->thread);
    if (previousCount == static_cast<DWORD>(-1)) return -1;
    state_->released = true;
    return static_cast<int>(previousCount);
}

bool HeldThread::waitForEnd(uint32_t timeoutMs) {
    if (!state_) return true;
    return ::WaitForSingleObject(state_->thread, timeoutMs) == WAIT_OBJECT_0;
}

HeldThread::~HeldThread() {
    if (!state_) return;
    if (!state_->released) {
        state_->abandoned = true;
        ::ResumeThread(state_->thread);
    }
    ::WaitForSingleObject(state_->thread, INFINITE);
    ::CloseHandle(state_->thread);
}

}  // namespace korvane
