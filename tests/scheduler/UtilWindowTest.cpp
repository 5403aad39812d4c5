// The interval meter's arithmetic and the hidden utility window: its class
// registered with the first window and removed after the last, and posted
// messages reaching the method on the window's own thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "EventTestSupport.h"
#include "rtl/Module.h"
#include "scheduler/f_AllocateHWndUtils.h"

namespace {

// GetClassInfoA looks the class up by module and name, so this is also true for a class of that
// name registered by other code, as in the replacement test.
bool ClassRegistered() {
    WNDCLASSA info{};
    return ::GetClassInfoA(ThisModule(), "Talwick_TS_UtilWindow", &info) != 0;
}

// Bound to a window as its method. Only WM_APP + 7 is recorded; other messages go to
// DefWindowProcA and leave calls alone, so the count holds nothing but the test's own message.
struct MessageSink {
    TMessage seen{};
    DWORD thread = 0;
    int calls = 0;
    void Handle(TMessage& message) {
        if (message.Msg != WM_APP + 7) {
            message.Result = ::DefWindowProcA(nullptr, message.Msg, message.WParam, message.LParam);
            return;
        }
        // Copied before Result is set, so seen keeps the Result the message arrived with, 0 for a
        // posted one.
        seen = message;
        thread = ::GetCurrentThreadId();
        ++calls;
        message.Result = 42;
    }
};

}  // namespace

// 19 ticks at 10000 a second are 1.9 ms and give 1. The -19 case tells truncation from rounding
// down, which would give -2.
TEST(IntervalMeter, TruncatesTowardZero) {
    const struct {
        std::int64_t ticks, frequency, ms;
    } cases[] = {
        {19, 10000, 1}, {9, 10000, 0}, {10000, 10000, 1000}, {-19, 10000, -1}, {3579545, 3579545, 1000}};
    for (const auto& c : cases)
        EXPECT_EQ(TIntervalMeter::TicksToMilliseconds(c.ticks, c.frequency), c.ms) << c.ticks;
}

TEST(IntervalMeter, WallClockFormFollowsTheClockAndGivesTheDistance) {
    TDateTime now = TDateTime::EncodeDateTime(2024, 6, 15, 10, 0, 0, 500);
    // The lambda holds now by reference, so changing now moves the clock the meter reads. The
    // clock must be reset before now goes out of scope.
    SetClockForTesting([&now] { return now; });
    TIntervalMeter meter(false);
    EXPECT_FALSE(meter.HighResolution());
    now = now.AddMilliseconds(1);
    EXPECT_EQ(meter.ElapsedMilliseconds(), 1);
    // From a start at .500 the clock went to .501 and is now .493, so the distance is 7. A meter
    // that restarted at each reading would give 8.
    now = now.AddMilliseconds(-8);  // the clock set back
    EXPECT_EQ(meter.ElapsedMilliseconds(), 7);
    SetClockForTesting(nullptr);
    TIntervalMeter counter;
    EXPECT_TRUE(counter.HighResolution());
    EXPECT_GE(counter.ElapsedMilliseconds(), 0);
}

TEST(UtilWindow, ClassIsRegisteredWithTheFirstWindowAndRemovedAfterTheLast) {
    MessageSink sink;
    const TWndMethod method = TWndMethod::Of<&MessageSink::Handle>(&sink);
    const int before = AllocateHWndUtils::LiveWindowCount();
    // The class follows the window count, so a window left by an earlier test in this process
    // would upset every expectation below.
    ASSERT_EQ(before, 0);
    ASSERT_FALSE(ClassRegistered());
    HWND first = AllocateHWnd(method);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(ClassRegistered());
    HWND second = AllocateHWnd(method);
    EXPECT_EQ(AllocateHWndUtils::LiveWindowCount(), 2);
    EXPECT_FALSE(::IsWindowVisible(first));
    EXPECT_EQ(::GetWindowLongA(first, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, WS_EX_TOOLWINDOW);
    // A zero handle must not lower the count, or the class would go while a window still uses it.
    DeallocateHWnd(0);
    EXPECT_EQ(AllocateHWndUtils::LiveWindowCount(), 2);
    DeallocateHWnd(first);
    EXPECT_TRUE(ClassRegistered());
    DeallocateHWnd(second);
    EXPECT_FALSE(ClassRegistered());
    EXPECT_EQ(AllocateHWndUtils::LiveWindowCount(), 0);
    // Registering only once per process would pass up to here and fail now.
    HWND third = AllocateHWnd(method);
    EXPECT_TRUE(ClassRegistered());
    DeallocateHWnd(third);
    EXPECT_FALSE(ClassRegistered());
}

TEST(UtilWindow, AClassOfTheSameNameWithAnotherProcedureIsReplaced) {
    WNDCLASSA foreign{};
    foreign.lpfnWndProc = &::DefWindowProcA;
    foreign.hInstance = ThisModule();
    foreign.lpszClassName = "Talwick_TS_UtilWindow";
    // Registration fails if the class already exists, so this relies on earlier tests having
    // removed their windows.
    ASSERT_NE(::RegisterClassA(&foreign), 0);
    MessageSink sink;
    HWND window = AllocateHWnd(TWndMethod::Of<&MessageSink::Handle>(&sink));
    WNDCLASSA info{};
    ASSERT_TRUE(::GetClassInfoA(ThisModule(), "Talwick_TS_UtilWindow", &info));
    EXPECT_EQ(info.lpfnWndProc, &UtilWindowProc);
    EXPECT_EQ(::SendMessageA(window, WM_APP + 7, 1, 2), 42);
    DeallocateHWnd(window);
}

TEST(UtilWindow, APostedMessageReachesTheMethodOnTheWindowsThread) {
    MessageSink sink;
    HWND window = AllocateHWnd(TWndMethod::Of<&MessageSink::Handle>(&sink));
    // A posted message goes to the queue of the thread that made the window, not the poster's.
    std::thread poster([window] { ::PostMessageA(window, WM_APP + 7, 11, 22); });
    poster.join();
    const DWORD start = ::GetTickCount();
    // The unsigned difference stays right when the tick count wraps. The limit turns a lost
    // message into a failure rather than an endless loop.
    while (sink.calls == 0 && ::GetTickCount() - start < 10000) {
        MSG message;
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
        ::Sleep(1);
    }
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.seen.Msg, static_cast<UINT>(WM_APP + 7));
    EXPECT_EQ(sink.seen.WParam, 11u);
    EXPECT_EQ(sink.seen.LParam, 22);
    EXPECT_EQ(sink.seen.Result, 0);
    EXPECT_EQ(sink.thread, ::GetCurrentThreadId());
    DeallocateHWnd(window);
}
