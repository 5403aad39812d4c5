// The thread layer: hand-overs to the main thread run only while it waits,
// carry errors back, and are withdrawn when the handing thread is told to
// terminate; a body's error is kept with its thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "rtl/StopRequest.h"
#include "rtl/Thread.h"

namespace {

// Sets up and takes down the thread unit around each test on the thread running the test, which is
// where the hand-overs are expected to run.
class MainThreadTest : public testing::Test {
protected:
    void SetUp() override { ThreadUnit::Initialize(); }
    void TearDown() override { ThreadUnit::Finalize(); }
};

class LambdaThread : public TThread {
public:
    explicit LambdaThread(std::function<void(LambdaThread&)> body) : TThread(false), body_(std::move(body)) {
        // Starting comes last because body_ is initialised after the base class, and Execute()
        // calls it on the new thread.
        Start();
    }
    ~LambdaThread() override {
        // The thread must have ended before body_ is destroyed, so this cannot be left to the base
        // destructor. The wait services hand-overs, so a body still handing one over is not left
        // blocked.
        Terminate();
        WaitServicingHandOvers(Handle(), INFINITE);
    }
    using TThread::Synchronize;

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(LambdaThread&)> body_;
};

}  // namespace

TEST_F(MainThreadTest, AHandOverRunsOnTheMainThreadWhileItWaitsAndCarriesItsErrorBack) {
    const DWORD main = ::GetCurrentThreadId();
    std::atomic<DWORD> ranOn{0};
    std::atomic<bool> errorCameBack{false};
    LambdaThread thread([&](LambdaThread& self) {
        self.Synchronize([&] { ranOn = ::GetCurrentThreadId(); });
        try {
            self.Synchronize([] { throw Exception("on main"); });
        } catch (const Exception& error) {
            errorCameBack = error.Message() == "on main";
        }
    });
    ::Sleep(100);
    EXPECT_EQ(ranOn.load(), 0u) << "a hand-over runs only while the main thread waits";
    // This wait runs both hand-overs; the exception thrown by the second is raised again from
    // Synchronize in the worker, where the body catches it.
    ASSERT_EQ(WaitServicingHandOvers(thread.Handle(), 20000), WAIT_OBJECT_0);
    EXPECT_EQ(ranOn.load(), main);
    EXPECT_TRUE(errorCameBack);
}

TEST_F(MainThreadTest, TerminatingAThreadWithdrawsItsWaitingHandOver) {
    std::atomic<bool> ran{false}, withdrawn{false};
    // Synchronize returns false when its action was withdrawn, which the body records.
    auto thread = std::make_unique<LambdaThread>(
        [&](LambdaThread& self) { withdrawn = !self.Synchronize([&] { ran = true; }); });
    ::Sleep(100);
    thread->Terminate();
    // A plain wait runs no hand-overs, so the thread can end only because Terminate released it
    // from Synchronize.
    ASSERT_EQ(::WaitForSingleObject(thread->Handle(), 20000), WAIT_OBJECT_0);  // a plain wait
    thread.reset();
    EXPECT_TRUE(withdrawn);
    EXPECT_FALSE(ran);
}

TEST(Thread, TheBodysErrorIsKeptAndTheTerminateFlagIsItsStopRequest) {
    std::atomic<bool> stopSeen{false};
    LambdaThread failing([](LambdaThread&) { throw Exception("body failed"); });
    // The message is read only after the thread has ended, when the body's error has been stored.
    ASSERT_EQ(::WaitForSingleObject(failing.Handle(), 20000), WAIT_OBJECT_0);
    EXPECT_EQ(failing.FatalErrorMessage(), "body failed");
    {
        // Leaving this block runs the destructor, whose Terminate ends the polling loop and whose
        // wait makes stopSeen final before it is checked.
        LambdaThread polling([&](LambdaThread&) {
            while (!StopRequested()) ::Sleep(1);
            stopSeen = true;
        });
        EXPECT_FALSE(StopRequested());  // other threads are never asked to stop
    }
    EXPECT_TRUE(stopSeen);
}
