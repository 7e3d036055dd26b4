#pragma once

#include <functional>

namespace korvane::win32 {

// The thread that owns every window of the program. A window asked for from
// a load's worker is carried over to it: the worker sends the request to a
// hidden message-only window and waits until it has run. The user-interface
// thread handles that request in any of its message loops, and it is always
// pumping while a worker lives (it waits for the worker in slices).
class UiThread {
public:
    // Makes the calling thread the user-interface thread; call once, first.
    static bool adoptCurrentThread();
    static bool isCurrent();

    // Runs `work` on the user-interface thread and returns once it has run.
    static void run(const std::function<void()>& work);
};

}  // namespace korvane::win32
