#include "platform/InstanceLock.h"

#include <windows.h>

namespace korvane {

struct InstanceLock::Holder {
    HANDLE mutex = nullptr;
};

InstanceLock::InstanceLock() = default;

InstanceLock::~InstanceLock() { release(); }

std::string InstanceLock::lockFilePath() { return kLockName; }

bool InstanceLock::acquire() {
    if (held()) return true;
    // Created owned by the caller; that it exists is the lock, and the system
    // removes it with the last handle, also when the holder crashes. Where it
    // already exists the ownership asked for is ignored.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, kLockName);
    if (mutex == nullptr) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return false;
    }
    holder_ = std::make_unique<Holder>(Holder{mutex});
    return true;
}

void InstanceLock::release() {
    if (!held()) return;
    // Released by the thread that created it, as the process ends.
    ReleaseMutex(holder_->mutex);
    CloseHandle(holder_->mutex);
    holder_.reset();
}

}  // namespace korvane
