// The Windows waits: they end when their event is set or their data arrives,
// not on the next look after a sleep, and keep the user-interface thread's
// messages flowing; and the timer resolution a load asks for.
#include "platform/MessagePump.h"
#include "platform/Tick.h"
#include "platform/TimerResolution.h"
#include "platform/win32/TickWin32.h"
#include "server/TcpSocket.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace korvane {
namespace {

TEST(TimerResolutionWin32, IsRequestedWhileHeldAndReleasedAfter) {
    ASSERT_EQ(timerResolutionRequestsHeld(), 0);
    {
        const TimerResolution outer;
        EXPECT_EQ(timerResolutionRequestsHeld(), 1);
        {
            const TimerResolution inner;
            EXPECT_EQ(timerResolutionRequestsHeld(), 2);
        }
        EXPECT_EQ(timerResolutionRequestsHeld(), 1);
    }
    EXPECT_EQ(timerResolutionRequestsHeld(), 0);
}

// Installs `hook` as this thread's pump for the test's length.
class PumpHook {
public:
    explicit PumpHook(std::function<void()> hook) { setMessagePumpHook(std::move(hook)); }
    ~PumpHook() { setMessagePumpHook({}); }
};

void takeMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(EventWaitWin32, OnThePumpingThreadAMessageIsPumpedAndTheWaitGoesOn) {
    int pumped = 0;
    const PumpHook hook([&] {
        ++pumped;
        takeMessages();
    });
    ASSERT_TRUE(pumpsOnThisThread());
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    const uint32_t start = tickCount();
    EXPECT_FALSE(waitForEvent(event, 200));
    EXPECT_GE(elapsedSince(start), 190u) << "the message ended the wait";
    EXPECT_GE(pumped, 1) << "the message waited for the wait's end";
    SetEvent(event);
    EXPECT_TRUE(waitForEvent(event, 0));
    CloseHandle(event);
}

TEST(EventWaitWin32, ElsewhereNoHookRuns) {
    const PumpHook hook([] { FAIL() << "pumped on a thread that installed no hook"; });
    std::thread([] {
        EXPECT_FALSE(pumpsOnThisThread());
        const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
        EXPECT_FALSE(waitForEvent(event, 20));
        CloseHandle(event);
    }).join();
}

// A listening socket on the loopback and one connection to it.
class LoopbackPair : public ::testing::Test {
protected:
    void SetUp() override {
        WSADATA startup{};
        ASSERT_EQ(WSAStartup(0x0202, &startup), 0);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_NE(listener_, INVALID_SOCKET);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_, 1), 0);
        int length = sizeof address;
        ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        ASSERT_TRUE(client_.Connect("127.0.0.1", ntohs(address.sin_port), 5000)) << client_.LastErrorText();
        server_ = ::accept(listener_, nullptr, nullptr);
        ASSERT_NE(server_, INVALID_SOCKET);
    }
    void TearDown() override {
        client_.Close();
        if (server_ != INVALID_SOCKET) closesocket(server_);
        if (listener_ != INVALID_SOCKET) closesocket(listener_);
        WSACleanup();
    }

    SOCKET listener_ = INVALID_SOCKET;
    SOCKET server_ = INVALID_SOCKET;
    TcpSocket client_;
};

// The byte is sent from inside the wait (by the pump, woken by a posted
// message), so it surely arrives after the wait began.
TEST_F(LoopbackPair, ReceiveEndsOnTheArrivalOfItsByte) {
    bool sent = false;
    const PumpHook hook([&] {
        takeMessages();
        if (!sent) sent = ::send(server_, "K", 1, 0) == 1;
    });
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    const uint64_t sleepsBefore = sleepsOnThisThread();
    char got = 0;
    ASSERT_EQ(client_.ReceiveWithTimeout(&got, 1, 10000), 1);
    EXPECT_TRUE(sent);
    EXPECT_EQ(got, 'K');
    EXPECT_EQ(sleepsOnThisThread() - sleepsBefore, 0u) << "the wait polled the socket";
    // The socket is blocking again: a receive with nothing there still waits.
    EXPECT_EQ(::send(server_, "L", 1, 0), 1);
    EXPECT_EQ(client_.ReceiveWithTimeout(&got, 1, 10000), 1);
    EXPECT_EQ(got, 'L');
    EXPECT_EQ(client_.ReceiveWithTimeout(&got, 1, 50), 0);
}

TEST_F(LoopbackPair, ThePeersCloseEndsTheWait) {
    shutdown(server_, SD_BOTH);
    closesocket(server_);
    server_ = INVALID_SOCKET;
    char got = 0;
    const uint32_t start = tickCount();
    EXPECT_EQ(client_.ReceiveWithTimeout(&got, 1, 10000), 0);
    EXPECT_LT(elapsedSince(start), 5000u);
}

// Not a check: from a byte's send on one thread to the receiving wait's end
// on another, printed for the record.
TEST_F(LoopbackPair, ArrivalToWaitEndIsPrinted) {
    constexpr int kRounds = 100;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const HANDLE waiting = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    LARGE_INTEGER sentAt{};
    std::thread sender([&] {
        for (int i = 0; i < kRounds; ++i) {
            WaitForSingleObject(waiting, INFINITE);
            // Lets the receiver settle into its wait; a measurement, not a test.
            Sleep(5);
            QueryPerformanceCounter(&sentAt);
            ::send(server_, "M", 1, 0);
        }
    });
    std::vector<double> delays;
    for (int i = 0; i < kRounds; ++i) {
        char got = 0;
        SetEvent(waiting);
        const int count = client_.ReceiveWithTimeout(&got, 1, 10000);
        LARGE_INTEGER woken;
        QueryPerformanceCounter(&woken);
        if (count != 1) break;
        delays.push_back(1000.0 * static_cast<double>(woken.QuadPart - sentAt.QuadPart) /
                         static_cast<double>(frequency.QuadPart));
    }
    sender.join();
    CloseHandle(waiting);
    ASSERT_EQ(delays.size(), static_cast<size_t>(kRounds));
    std::sort(delays.begin(), delays.end());
    double total = 0;
    for (const double ms : delays) total += ms;
    std::printf("socket arrival to wait end: mean %.3f ms, median %.3f ms, max %.3f ms over %d\n",
                total / kRounds, delays[kRounds / 2], delays.back(), kRounds);
}

}  // namespace
}  // namespace korvane
