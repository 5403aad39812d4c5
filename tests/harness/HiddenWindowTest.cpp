// The Wine prefix the tests run in must let a program own a hidden window
// and receive messages posted to it from another thread: the library's timer
// service depends on that, and without a graphics driver CreateWindowExA
// fails on a machine without a display.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

namespace {

constexpr UINT kPing = WM_APP + 1;
std::atomic<int> pingsReceived{0};

LRESULT CALLBACK CountingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kPing) {
        pingsReceived += static_cast<int>(wParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

TEST(HiddenWindow, ReceivesMessagesPostedFromAnotherThread) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = CountingWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "PrefetchHarnessHiddenWindow";
    ASSERT_NE(RegisterClassA(&windowClass), 0) << GetLastError();

    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr) << "no window: is the null graphics driver set in the prefix? error "
                               << GetLastError();
    EXPECT_FALSE(IsWindowVisible(window));

    std::thread poster([window] { PostMessageA(window, kPing, 3, 0); });
    poster.join();

    MSG message;
    const DWORD deadline = GetTickCount() + 5000;
    while (pingsReceived.load() == 0 && GetTickCount() < deadline) {
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        Sleep(1);
    }
    EXPECT_EQ(pingsReceived.load(), 3);

    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassA(windowClass.lpszClassName, windowClass.hInstance));
}
