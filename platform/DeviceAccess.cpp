#include "platform/DeviceAccess.h"

#include <map>
#include <mutex>
#include <thread>

namespace korvane {
namespace {

// Each thread's last failure, by thread. Not a thread_local: the Windows
// build's runtime frees such a variable's storage before it runs its
// destructor at thread exit, which corrupted the heap after a load whose
// worker had failed to open a port.
std::mutex failuresLock;
std::map<std::thread::id, DeviceAccessProblem>& lastFailures() {
    static auto* failures = new std::map<std::thread::id, DeviceAccessProblem>;
    return *failures;
}

}  // namespace

std::string deviceAccessProblemText(const DeviceAccessProblem& problem) {
    std::string text = "cannot open " + problem.devicePath;
    if (problem.device != problem.devicePath) text += " -> " + problem.device;
    text += ": " + problem.reason;
    if (!problem.remedy.empty()) text += "\nremedy: " + problem.remedy;
    return text;
}

void noteDeviceOpenFailure(const DeviceAccessProblem& problem) {
    std::lock_guard<std::mutex> guard(failuresLock);
    lastFailures()[std::this_thread::get_id()] = problem;
}

void forgetDeviceOpenFailure() {
    std::lock_guard<std::mutex> guard(failuresLock);
    lastFailures().erase(std::this_thread::get_id());
}

std::optional<DeviceAccessProblem> takeDeviceOpenFailure() {
    std::lock_guard<std::mutex> guard(failuresLock);
    auto& failures = lastFailures();
    const auto found = failures.find(std::this_thread::get_id());
    if (found == failures.end()) return std::nullopt;
    std::optional<DeviceAccessProblem> taken = std::move(found->second);
    failures.erase(found);
    return taken;
}

}  // namespace korvane
