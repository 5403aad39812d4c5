// The scheduled event with real threads under the real (or shifted) clock:
// run limits, the three dispatch modes, deactivation, errors of handlers,
// destruction while a run is in flight, and threads and handles left behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

#include "EventTestSupport.h"
#include "rtl/StopRequest.h"
#include "rtl/Thread.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using eventtest::ExpectLinesMatch;
using eventtest::LineMatches;
using eventtest::Recorder;
using eventtest::SetUpRecordedEvent;
using eventtest::Tagged;
using testsupport::LogCapture;

namespace {

constexpr DWORD kPatience = 20000;  // ms: only a broken event waits this long

bool Signalled(HANDLE handle) {
    return ::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
}

}  // namespace

TEST(ScheduledEvent, ARunLimitOfOneGivesOneRunThenDeactivatesOnTheWorkerThread) {
    const std::uint64_t mark = LogCapture::Mark();
    const DWORD self = ::GetCurrentThreadId();
    Recorder recorder;
    {
        TScheduledEvent event("SingleRun");
        SetUpRecordedEvent(event, recorder, "1", dmWorkerThread, 1);
        ASSERT_TRUE(event.Activate(true));
        UniqueKernelHandle scheduleThread = event.ScheduleThreadHandle();
        ASSERT_TRUE(scheduleThread);
        ASSERT_EQ(WaitServicingHandOvers(recorder.Deactivated(), kPatience), WAIT_OBJECT_0);
        EXPECT_FALSE(event.Active());
        EXPECT_EQ(event.ExecuteCount(), 1);
        EXPECT_TRUE(Signalled(scheduleThread.Get()));
        EXPECT_FALSE(event.ScheduleThreadHandle());
    }
    // The schedule thread has ended, so no later due time is dispatched, and
    // the destructor has joined every worker the event started: what has
    // been recorded and logged is all there will ever be.
    EXPECT_EQ(recorder.Runs(), 1);
    const auto calls = recorder.Calls();
    const auto threads = recorder.Threads();
    ASSERT_EQ(calls, (std::vector<std::string>{"activate", "run", "max", "deactivate"}));
    EXPECT_EQ(threads[0], self);
    EXPECT_NE(threads[1], self);
    EXPECT_EQ(threads[2], threads[1]);
    EXPECT_EQ(threads[3], threads[1]);

    const auto lines = LogCapture::MessagesSince(mark);
    DWORD scheduleThreadId = 0;
    for (const auto& line : lines)
        if (LineMatches(line, "[#]TScheduleThread.Execut begin"))
            scheduleThreadId = std::stoul(line.substr(1));
    ASSERT_NE(scheduleThreadId, 0u);
    // Each thread's lines in order (the threads' lines interleave as
    // they run). A run due within 50 ms of its successor re-bases the
    // schedule first; those lines may come between.
    std::vector<std::string> scheduleLines;
    for (const auto& line : eventtest::LinesOfThread(lines, scheduleThreadId))
        if (!LineMatches(line, "[#]TScheduleThread.Execut WaitTime:# > InitialResolution:#") &&
            !LineMatches(line, "[#]TSchedule.ResetSchedul InitialResolution:#") &&
            !LineMatches(line, "[#]TScheduleThread.Execut ResetSchedule WaitTime:# InitialResolution:#"))
            scheduleLines.push_back(line);
    ExpectLinesMatch(
        eventtest::LinesOfThread(lines, self),
        {Tagged(self, "TScheduledEvent.Create:SingleRun"), Tagged(self, "TSchedule.SetEventPlan:?/1"),
         Tagged(self, "TSchedule.ResetSchedul InitialResolution:#"),
         Tagged(self, "TSchedule.ResetSchedul InitialResolution:#")});
    ExpectLinesMatch(scheduleLines, {Tagged(scheduleThreadId, "TScheduleThread.Execut begin"),
                                     Tagged(scheduleThreadId, "OnScheduleEvent: Resolution:# @ @"),
                                     Tagged(scheduleThreadId, "TWorkerThread.Create"),
                                     Tagged(scheduleThreadId, "WaitStatus <> WAIT_TIMEOUT")});
    ExpectLinesMatch(
        eventtest::LinesOfThread(lines, threads[1]),
        {Tagged(threads[1], "TWorkerThread.Execute"), Tagged(threads[1], "TScheduledEvent.ExecuteEvent"),
         Tagged(threads[1], "TScheduledEvent.ExecuteEvent ExecuteCount:1"),
         Tagged(threads[1], "TScheduledEvent.ExecuteEvent OnScheduleEvent")});
    EXPECT_EQ(eventtest::LinesOfThread(lines, self).size() +
                  eventtest::LinesOfThread(lines, scheduleThreadId).size() +
                  eventtest::LinesOfThread(lines, threads[1]).size(),
              lines.size());
}

TEST(ScheduledEvent, NoRunLimitRunsOnEveryDueTime) {
    Recorder recorder;
    recorder.runsWanted = 3;
    TScheduledEvent event("Unlimited");
    SetUpRecordedEvent(event, recorder, "1", dmWorkerThread, 0);
    ASSERT_TRUE(event.Activate(true));
    ASSERT_EQ(WaitServicingHandOvers(recorder.RunsReached(), kPatience), WAIT_OBJECT_0);
    EXPECT_TRUE(event.Active());
    EXPECT_GE(event.ExecuteCount(), 3);
    event.Deactivate();
    EXPECT_FALSE(event.Active());
    const auto calls = recorder.Calls();
    EXPECT_EQ(calls.back(), "deactivate");
    // A second Deactivate does nothing.
    event.Deactivate();
    EXPECT_EQ(recorder.Calls().size(), calls.size());
}

TEST(ScheduledEvent, MainThreadModeRunsOnTheMainThreadWhileItWaits) {
    Recorder recorder;
    TScheduledEvent event("OnMain");
    SetUpRecordedEvent(event, recorder, "1", dmMainThread, 1);
    ASSERT_TRUE(event.Activate(true));
    ASSERT_EQ(WaitServicingHandOvers(recorder.Deactivated(), kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"activate", "run", "max", "deactivate"}));
    for (DWORD thread : recorder.Threads()) EXPECT_EQ(thread, ::GetCurrentThreadId());
    EXPECT_FALSE(event.Active());
}

TEST(ScheduledEvent, WindowMessageModeRunsOnTheActivatingThreadWhenItPumps) {
    Recorder recorder;
    TScheduledEvent event("ByWindow");
    event.Schedule().SetEventPlan("1");
    recorder.Attach(event);
    event.MaxExecuteCount = 1;
    EXPECT_EQ(event.DispatchMode(), dmWindowMessage);
    ASSERT_TRUE(event.Activate(true));
    EXPECT_NE(event.WindowHandle(), nullptr);
    EXPECT_EQ(AllocateHWndUtils::LiveWindowCount(), 1);
    ASSERT_TRUE(eventtest::PumpMessagesUntil(recorder.Deactivated(), kPatience));
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"activate", "run", "max", "deactivate"}));
    for (DWORD thread : recorder.Threads()) EXPECT_EQ(thread, ::GetCurrentThreadId());
    EXPECT_EQ(event.WindowHandle(), nullptr);
    EXPECT_EQ(AllocateHWndUtils::LiveWindowCount(), 0);
}

TEST(ScheduledEvent, TheWindowIgnoresTheRunMessageWithoutAHandlerAndPassesOthersOn) {
    TScheduledEvent event("Window");
    event.Schedule().SetEventPlan("3600");
    ASSERT_TRUE(event.Activate(false));
    HWND window = event.WindowHandle();
    ASSERT_NE(window, nullptr);
    const std::uint64_t mark = LogCapture::Mark();
    EXPECT_EQ(::SendMessageA(window, TScheduledEvent::kExecuteMessage, 0, 0), 0);
    // The schedule thread may write its own first lines meanwhile; no run
    // may have started.
    for (const std::string& line : LogCapture::MessagesSince(mark))
        EXPECT_EQ(line.find("ExecuteEvent"), std::string::npos) << line;
    // Other messages get the default processing: the window keeps its text.
    EXPECT_TRUE(::SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("util")));
    char text[16] = {};
    ::GetWindowTextA(window, text, sizeof text);
    EXPECT_STREQ(text, "util");
    EXPECT_EQ(event.ExecuteCount(), 0);
}

TEST(ScheduledEvent, SetDispatchModeWhileActiveChangesNothing) {
    TScheduledEvent event("Mode");
    event.Schedule().SetEventPlan("3600");
    event.SetDispatchMode(dmWorkerThread);
    ASSERT_TRUE(event.Activate(false));
    event.SetDispatchMode(dmMainThread);
    EXPECT_EQ(event.DispatchMode(), dmWorkerThread);
    event.Deactivate();
    event.SetDispatchMode(dmMainThread);
    EXPECT_EQ(event.DispatchMode(), dmMainThread);
}

TEST(ScheduledEvent, ActivateWithNoNextTimeStartsNothing) {
    Recorder recorder;
    TScheduledEvent event("Past");
    event.Schedule().SetEventPlan("0 0 0 1 1 * 2020");
    recorder.Attach(event);
    EXPECT_FALSE(event.Activate(true));
    EXPECT_FALSE(event.Active());
    EXPECT_FALSE(event.ScheduleThreadHandle());
    EXPECT_EQ(event.WindowHandle(), nullptr);
    EXPECT_EQ(AllocateHWndUtils::LiveWindowCount(), 0);
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST(ScheduledEvent, ActivatingAnActiveEventKeepsItsScheduleThread) {
    const std::uint64_t mark = LogCapture::Mark();
    TScheduledEvent event("Twice");
    event.Schedule().SetEventPlan("3600");
    event.SetDispatchMode(dmWorkerThread);
    ASSERT_TRUE(event.Activate(false));
    UniqueKernelHandle first = event.ScheduleThreadHandle();
    EXPECT_TRUE(event.Activate(false));
    event.Deactivate();
    EXPECT_TRUE(Signalled(first.Get()));
    int begins = 0;
    for (const auto& line : LogCapture::MessagesSince(mark))
        if (LineMatches(line, "[#]TScheduleThread.Execut begin")) ++begins;
    EXPECT_EQ(begins, 1);
}

TEST(ScheduledEvent, ExecuteEventOnAnInactiveEventWritesItsFirstLineOnly) {
    Recorder recorder;
    TScheduledEvent event("Idle");
    recorder.Attach(event);
    const std::uint64_t mark = LogCapture::Mark();
    event.ExecuteEvent();
    ExpectLinesMatch(LogCapture::MessagesSince(mark), {Tagged("TScheduledEvent.ExecuteEvent")});
    EXPECT_EQ(event.ExecuteCount(), 0);
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST(ScheduledEvent, WithoutAHandlerTheScheduleThreadEndsAndTheEventStaysActive) {
    TScheduledEvent event("NoHandler");
    event.Schedule().SetEventPlan("1");
    event.SetDispatchMode(dmWorkerThread);
    ASSERT_TRUE(event.Activate(true));
    UniqueKernelHandle thread = event.ScheduleThreadHandle();
    ASSERT_EQ(WaitServicingHandOvers(thread.Get(), kPatience), WAIT_OBJECT_0);
    EXPECT_TRUE(event.Active());
    EXPECT_EQ(event.ExecuteCount(), 0);
}

TEST(ScheduledEvent, AHandlerThatRaisesOnAWorkerKeepsTheCountAndTheEventActive) {
    Recorder recorder;
    recorder.runsWanted = 2;
    std::atomic<int> failures{0};
    UniqueEventHandle secondFailure(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    recorder.onRun = [&](TScheduledEvent&) {
        if (++failures == 2) ::SetEvent(secondFailure.Get());
        throw Exception("handler failed");
    };
    TScheduledEvent event("Raising");
    SetUpRecordedEvent(event, recorder, "1", dmWorkerThread, 0);
    ASSERT_TRUE(event.Activate(true));
    const std::uint64_t mark = LogCapture::Mark();
    // Runs counts only runs that got past the handler; Calls counts each call.
    ASSERT_EQ(::WaitForSingleObject(secondFailure.Get(), kPatience), WAIT_OBJECT_0);
    ASSERT_GE(recorder.Calls().size(), 3u);  // activate and two runs: the second due time ran again
    EXPECT_TRUE(event.Active());
    EXPECT_GE(event.ExecuteCount(), 2);
    EXPECT_EQ(recorder.Runs(), 0);
    for (const auto& line : LogCapture::MessagesSince(mark))
        EXPECT_FALSE(LineMatches(line, "[#]TScheduledEvent.ExecuteEvent OnScheduleEvent")) << line;
}

TEST(ScheduledEvent, WithALimitOfOneAFailedRunLeavesTheEventActiveAndLaterRunsDoNothing) {
    eventtest::ShiftedClock clock;
    Recorder recorder;
    UniqueEventHandle failed(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    recorder.onRun = [&](TScheduledEvent&) {
        ::SetEvent(failed.Get());
        throw Exception("handler failed");
    };
    {
        TScheduledEvent event("RaisingOnce");
        SetUpRecordedEvent(event, recorder, "1", dmWorkerThread, 1);
        ASSERT_TRUE(event.Activate(true));
        ASSERT_EQ(::WaitForSingleObject(failed.Get(), kPatience), WAIT_OBJECT_0);
        // Two later due times, each brought on by moving the clock past it:
        // the schedule thread hands each to a worker, which starts its run.
        const std::uint64_t mark = LogCapture::Mark();
        for (std::size_t later = 1; later <= 2; ++later) {
            clock.Shift(1000);
            ASSERT_TRUE(testsupport::WaitUntil(kPatience, [&] {
                return eventtest::CountMatches(LogCapture::MessagesSince(mark), "[#]TScheduledEvent.ExecuteEvent") >=
                       later;
            })) << "later run " << later << " was not dispatched";
        }
        EXPECT_TRUE(event.Active());
        EXPECT_EQ(event.ExecuteCount(), 1);
        EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"activate", "run"}));
    }
    // The destructor has joined the later runs' workers too: none of them
    // got as far as the handler.
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"activate", "run", "deactivate"}));
}

TEST(ScheduledEvent, DestructionWaitsForARunInFlightAndAsksItToStop) {
    std::atomic<bool> running{false}, sawStop{false}, ended{false};
    UniqueEventHandle started(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Recorder recorder;
    CriticalSection runThreadsLock;
    std::vector<UniqueKernelHandle> runThreads;  // every thread that ran a run
    recorder.onRun = [&](TScheduledEvent&) {
        {
            HANDLE self = nullptr;
            ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                              SYNCHRONIZE, FALSE, 0);
            CriticalSectionLock lock(runThreadsLock);
            runThreads.emplace_back(self);
        }
        running = true;
        ::SetEvent(started.Get());
        const DWORD begin = ::GetTickCount();
        while (!StopRequested() && ::GetTickCount() - begin < 60000) ::Sleep(5);
        sawStop = StopRequested();
        ::Sleep(200);  // whatever the run still does, the destructor waits for it
        ended = true;
    };
    UniqueKernelHandle scheduleThread;
    {
        TScheduledEvent event("Long");
        SetUpRecordedEvent(event, recorder, "1", dmWorkerThread, 0);
        ASSERT_TRUE(event.Activate(true));
        scheduleThread = event.ScheduleThreadHandle();
        ASSERT_TRUE(scheduleThread);
        ASSERT_EQ(WaitServicingHandOvers(started.Get(), kPatience), WAIT_OBJECT_0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(sawStop);
    const std::size_t calls = recorder.Calls().size();
    // No thread is left that could call a handler later: the schedule
    // thread and every thread that ran a run have ended.
    EXPECT_TRUE(Signalled(scheduleThread.Get()));
    CriticalSectionLock lock(runThreadsLock);
    ASSERT_FALSE(runThreads.empty());
    for (const UniqueKernelHandle& thread : runThreads) EXPECT_TRUE(Signalled(thread.Get()));
    EXPECT_EQ(recorder.Calls().size(), calls);
}

// A run that ignores the stop request (a read the disk holds): the wait for
// the runs gives up after its bound, and is true once the run has ended.
TEST(ScheduledEvent, WaitForRunsGivesUpAfterItsBoundAndIsTrueOnceTheRunsHaveEnded) {
    UniqueEventHandle started(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    UniqueEventHandle release(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Recorder recorder;
    recorder.onRun = [&](TScheduledEvent&) {
        ::SetEvent(started.Get());
        ::WaitForSingleObject(release.Get(), 60000);
    };
    TScheduledEvent event("Held");
    SetUpRecordedEvent(event, recorder, "3900", dmWorkerThread, 0);
    ASSERT_TRUE(event.Activate(true));
    ASSERT_EQ(WaitServicingHandOvers(started.Get(), kPatience), WAIT_OBJECT_0);
    event.Deactivate();
    event.RequestStop();
    const DWORD begin = ::GetTickCount();
    EXPECT_FALSE(event.WaitForRuns(300));
    const DWORD waited = ::GetTickCount() - begin;
    EXPECT_GE(waited, 250u);
    EXPECT_LT(waited, 20000u);
    ::SetEvent(release.Get());
    EXPECT_TRUE(event.WaitForRuns(kPatience));
    EXPECT_TRUE(event.WaitForRuns(0)) << "nothing left to wait for";
}

TEST(ScheduledEvent, AScheduleThreadEndingOnItsOwnWhileTheMainThreadDeactivatesIsNotForced) {
    eventtest::ShiftedClock clock;
    clock.SetTo(TDateTime::EncodeDateTime(2024, 12, 31, 23, 59, 59, 500));
    Recorder recorder;
    TScheduledEvent event("LastRun");
    SetUpRecordedEvent(event, recorder, "0 0 0 1 1 * 2025", dmWorkerThread, 0);
    ASSERT_TRUE(event.Activate(false));
    UniqueKernelHandle thread = event.ScheduleThreadHandle();
    // A plain wait: the schedule thread's end handler is handed to this
    // thread, which does not take it until Deactivate waits.
    ASSERT_EQ(::WaitForSingleObject(recorder.RunsReached(), kPatience), WAIT_OBJECT_0);
    // Blocked in its hand-over, the thread does not end by itself. Nothing
    // signals that it has got there, so it is given a while to end on its
    // own; the wait ends at once if it does.
    EXPECT_EQ(::WaitForSingleObject(thread.Get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
    const DWORD start = ::GetTickCount();
    event.Deactivate();
    EXPECT_LT(::GetTickCount() - start, 2900u) << "the thread was ended by force";
    EXPECT_TRUE(Signalled(thread.Get()));
    EXPECT_EQ(event.Schedule().State(), ssInvalid);
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"activate", "run", "deactivate"}));
}

TEST(ScheduledEvent, TheEndOfAnInvalidScheduleIsReportedOnTheMainThread) {
    eventtest::ShiftedClock clock;
    clock.SetTo(TDateTime::EncodeDateTime(2024, 12, 31, 23, 59, 59, 500));
    Recorder recorder;
    TScheduledEvent event("Invalid");
    SetUpRecordedEvent(event, recorder, "0 0 0 1 1 * 2025", dmWorkerThread, 0);
    ASSERT_TRUE(event.Activate(false));
    UniqueKernelHandle thread = event.ScheduleThreadHandle();
    ASSERT_EQ(WaitServicingHandOvers(thread.Get(), kPatience), WAIT_OBJECT_0);
    ASSERT_EQ(::WaitForSingleObject(recorder.RunsReached(), kPatience), WAIT_OBJECT_0);  // the last run
    EXPECT_TRUE(event.Active());
    const auto calls = recorder.Calls();
    const auto threads = recorder.Threads();
    ASSERT_EQ(calls.size(), 3u);
    const auto invalid = std::find(calls.begin(), calls.end(), "invalid");
    ASSERT_NE(invalid, calls.end());
    EXPECT_EQ(threads[invalid - calls.begin()], ::GetCurrentThreadId());
}

// The end notice waits for the main thread only when it has a handler to
// call for the state the schedule ended in. A schedule thread ended by an
// error (here the system refusing the due run its worker thread) has none,
// whatever handlers are set, and ends without the main thread's help.
TEST(ScheduledEvent, AScheduleThreadEndedByAnErrorEndsWithoutTheMainThread) {
    Recorder recorder;
    TScheduledEvent event("WorkerRefused");
    SetUpRecordedEvent(event, recorder, "3600", dmWorkerThread, 0);
    SetThreadCreationsAllowedForTesting(1);  // the schedule thread, not the worker
    const bool activated = event.Activate(true);
    UniqueKernelHandle thread = event.ScheduleThreadHandle();
    // A plain wait: this thread, the main thread, takes no hand-over.
    const DWORD result = thread ? ::WaitForSingleObject(thread.Get(), kPatience) : WAIT_FAILED;
    SetThreadCreationsAllowedForTesting(-1);
    ASSERT_TRUE(activated);
    EXPECT_EQ(result, WAIT_OBJECT_0) << "the schedule thread waited for the main thread";
    EXPECT_TRUE(event.Active());
    EXPECT_EQ(event.ExecuteCount(), 0);
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"activate"}));
}

TEST(ScheduledEvent, TheClockSetBackKeepsCheckingWithoutRunning) {
    eventtest::ShiftedClock clock;
    Recorder recorder;
    TScheduledEvent event("Back");
    SetUpRecordedEvent(event, recorder, "2", dmWorkerThread, 0);
    ASSERT_TRUE(event.Activate(true));
    ASSERT_EQ(WaitServicingHandOvers(recorder.RunsReached(), kPatience), WAIT_OBJECT_0);
    clock.Shift(-86400000);
    const std::uint64_t mark = LogCapture::Mark();
    const int runs = recorder.Runs();
    // Ten checks of the set-back clock within three seconds; none of them
    // may dispatch a run.
    EXPECT_TRUE(clock.AwaitReads(10, 3000)) << "the thread must go on checking often";
    EXPECT_EQ(recorder.Runs(), runs);
    for (const auto& line : LogCapture::MessagesSince(mark))
        EXPECT_FALSE(LineMatches(line, "[#]OnScheduleEvent: Resolution:# @ @")) << line;
    recorder.runsWanted = runs + 1;
    ::ResetEvent(recorder.RunsReached());
    clock.Shift(86400000);
    EXPECT_EQ(WaitServicingHandOvers(recorder.RunsReached(), kPatience), WAIT_OBJECT_0);
}

TEST(ScheduledEvent, TheClockSetFarForwardRunsOnceThenReBasesOnTheCurrentTime) {
    eventtest::ShiftedClock clock;
    Recorder recorder;
    recorder.runsWanted = 3;
    TScheduledEvent event("Forward");
    SetUpRecordedEvent(event, recorder, "2", dmWorkerThread, 0);
    ASSERT_TRUE(event.Activate(true));
    const std::uint64_t mark = LogCapture::Mark();
    clock.Shift(3600000);
    ASSERT_EQ(WaitServicingHandOvers(recorder.RunsReached(), kPatience), WAIT_OBJECT_0);
    event.Deactivate();
    // The missed time runs, its successor lies an hour back: the schedule is
    // re-based instead of catching up an hour in steps.
    std::vector<std::string> cycle;
    for (const auto& line : LogCapture::MessagesSince(mark))
        if (line.find("OnScheduleEvent:") != std::string::npos ||
            line.find("Execut WaitTime") != std::string::npos ||
            line.find("ResetSchedule WaitTime") != std::string::npos)
            cycle.push_back(line.substr(line.find(']') + 1));
    ASSERT_GE(cycle.size(), 4u);
    EXPECT_TRUE(LineMatches(cycle[0], "OnScheduleEvent: Resolution:# @ @")) << cycle[0];
    EXPECT_TRUE(LineMatches(cycle[1], "TScheduleThread.Execut WaitTime:# > InitialResolution:#")) << cycle[1];
    EXPECT_TRUE(LineMatches(cycle[2], "TScheduleThread.Execut ResetSchedule WaitTime:# InitialResolution:#"))
        << cycle[2];
    EXPECT_TRUE(LineMatches(cycle[3], "OnScheduleEvent: Resolution:# @ @")) << cycle[3];
}

TEST(ScheduledEvent, ManyActivationsWithOverlappingRunsLeaveNoThreadOrHandleBehind) {
    // Warm up what the first use creates once (the hand-over signal, the log
    // file, whatever the system makes on a first worker run).
    {
        Recorder warmRecorder;
        TScheduledEvent warm("Warm");
        SetUpRecordedEvent(warm, warmRecorder, "1", dmWorkerThread, 0);
        ASSERT_TRUE(warm.Activate(true));
        ASSERT_EQ(::WaitForSingleObject(warmRecorder.RunsReached(), 10000), WAIT_OBJECT_0);
        warm.Deactivate();
    }
    // The recorder's own events are open until the end, so they are counted
    // in the figures to come back to.
    Recorder recorder;
    const int threads = eventtest::ThreadCount();
    const DWORD handles = eventtest::HandleCount();
    recorder.onRun = [](TScheduledEvent&) { ::Sleep(3); };
    {
        TScheduledEvent event("Cycles");
        SetUpRecordedEvent(event, recorder, "1", dmWorkerThread, 0);
        for (int cycle = 0; cycle < 200; ++cycle) {
            ASSERT_TRUE(event.Activate(true));
            // On a busy machine a cycle can end before its schedule thread
            // has dispatched anything; the first one waits for its run so
            // that runs are in flight whatever the load.
            if (cycle == 0) {
                ASSERT_EQ(::WaitForSingleObject(recorder.RunsReached(), 10000), WAIT_OBJECT_0);
            }
            if (cycle % 3 == 0) ::Sleep(1);
            event.Deactivate();
        }
        EXPECT_GT(recorder.Runs(), 0);
    }
    // A joined thread has signalled its handle but may still be listed for a
    // moment; what is left for good never comes back.
    const bool cameBack = testsupport::WaitUntil(5000, [&] {
        return eventtest::ThreadCount() == threads && eventtest::HandleCount() == handles;
    });
    EXPECT_TRUE(cameBack);
    EXPECT_EQ(eventtest::ThreadCount(), threads);
    EXPECT_EQ(eventtest::HandleCount(), handles);
}

TEST(ScheduledEvent, OverlappingRunsAgainstALimitOfOneRunOnceAndDeactivateOnce) {
    Recorder recorder;
    UniqueEventHandle go(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    recorder.onRun = [](TScheduledEvent&) { ::Sleep(20); };
    TScheduledEvent event("Racing");
    SetUpRecordedEvent(event, recorder, "3600", dmWorkerThread, 1);
    ASSERT_TRUE(event.Activate(false));
    std::vector<std::thread> runs;
    for (int i = 0; i < 8; ++i)
        runs.emplace_back([&] {
            ::WaitForSingleObject(go.Get(), INFINITE);
            event.ExecuteEvent();
        });
    ::SetEvent(go.Get());
    for (auto& run : runs) run.join();
    EXPECT_EQ(event.ExecuteCount(), 1);
    EXPECT_FALSE(event.Active());
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"activate", "run", "max", "deactivate"}));
}

namespace {

// Room for an event whose memory the test overwrites once it is destroyed,
// as a reused heap block would be: a thread that still touched it would
// read garbage (and, entering one of its locks, crash or hang).
class PoisonableEvent {
public:
    explicit PoisonableEvent(const char* name) { new (storage_) TScheduledEvent(name); }
    TScheduledEvent& operator*() { return *reinterpret_cast<TScheduledEvent*>(storage_); }
    TScheduledEvent* operator->() { return &**this; }
    void DestroyAndPoison() {
        (**this).~TScheduledEvent();
        std::memset(storage_, 0xDD, sizeof storage_);
    }

private:
    alignas(TScheduledEvent) unsigned char storage_[sizeof(TScheduledEvent)];
};

// The thread of the first log line since mark that matches pattern (0: none).
DWORD ThreadOfLine(std::uint64_t mark, const std::string& pattern) {
    for (const auto& line : LogCapture::MessagesSince(mark))
        if (LineMatches(line, pattern)) return std::stoul(line.substr(1));
    return 0;
}

UniqueKernelHandle HandleOfThisThread() {
    HANDLE self = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self, SYNCHRONIZE, FALSE,
                      0);
    return UniqueKernelHandle(self);
}

}  // namespace

// The schedule thread starts a worker while another thread holds the loader
// lock (a library of the host that takes long to load): starting the worker
// waits for the loader, past the 3000 ms that stopping waits. Ending it by
// force there would leave whatever it holds locked for good; it is left to
// end once the loader lets it go, and what it touches then outlives the
// event.
TEST(ScheduledEvent, AScheduleThreadHeldInTheLoaderPastTheStopWaitIsLeftToEndOnItsOwn) {
    Recorder recorder;
    auto event = std::make_unique<PoisonableEvent>("HeldInLoader");
    SetUpRecordedEvent(**event, recorder, "1", dmWorkerThread, 0);
    ASSERT_TRUE((*event)->Activate(true));
    ASSERT_EQ(::WaitForSingleObject(recorder.RunsReached(), kPatience), WAIT_OBJECT_0);
    UniqueKernelHandle scheduleThread = (*event)->ScheduleThreadHandle();
    // The owner destroys the event on a thread of its own, so that this test
    // can tell a destruction that never returns. That thread is started
    // before the loader is held: a thread's start needs the loader too.
    struct Destruction {
        PoisonableEvent* event;
        UniqueEventHandle ready{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        UniqueEventHandle go{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
        static DWORD WINAPI Run(void* parameter) {
            auto* destruction = static_cast<Destruction*>(parameter);
            ::SetEvent(destruction->ready.Get());
            ::WaitForSingleObject(destruction->go.Get(), INFINITE);
            destruction->event->DestroyAndPoison();
            return 0;
        }
    } destruction{event.get()};
    UniqueKernelHandle destroyer(::CreateThread(nullptr, 0, &Destruction::Run, &destruction, 0, nullptr));
    ASSERT_TRUE(destroyer);
    ASSERT_EQ(::WaitForSingleObject(destruction.ready.Get(), kPatience), WAIT_OBJECT_0);
    eventtest::LoaderGate gate;
    ASSERT_TRUE(gate.Hold(kPatience));
    // Due every second: the next due run's worker start meets the held loader.
    const std::uint64_t mark = LogCapture::Mark();
    ASSERT_TRUE(testsupport::WaitUntil(kPatience, [&] { return ThreadOfLine(mark, "[#]TWorkerThread.Create") != 0; }));
    const DWORD scheduleThreadId = ThreadOfLine(mark, "[#]TWorkerThread.Create");
    ::SetEvent(destruction.go.Get());
    // OnDeactivate comes once the stop wait has run out; only then does the
    // loader let the schedule thread go.
    ASSERT_EQ(::WaitForSingleObject(recorder.Deactivated(), kPatience), WAIT_OBJECT_0);
    gate.Release();
    ASSERT_EQ(::WaitForSingleObject(destroyer.Get(), kPatience), WAIT_OBJECT_0)
        << "destroying the event deadlocked on what the schedule thread held";
    ASSERT_EQ(::WaitForSingleObject(scheduleThread.Get(), kPatience), WAIT_OBJECT_0);
    // It ended by the wake-up of its wait, not by force.
    const auto lines = eventtest::LinesOfThread(LogCapture::MessagesSince(mark), scheduleThreadId);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), Tagged(scheduleThreadId, "WaitStatus <> WAIT_TIMEOUT"));
}

// A thread's handle that cannot be copied (the system short of handles or
// memory) must not cost the join: the destructor still waits for the run.
TEST(ScheduledEvent, DestructionWaitsForARunWhoseThreadHandleCouldNotBeCopied) {
    std::atomic<bool> ended{false};
    UniqueEventHandle started(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    Recorder recorder;
    recorder.onRun = [&](TScheduledEvent&) {
        ::SetEvent(started.Get());
        while (!StopRequested()) ::Sleep(5);
        ::Sleep(200);  // whatever the run still does, the destructor waits for it
        ended = true;
    };
    {
        TScheduledEvent event("NoCopy");
        SetUpRecordedEvent(event, recorder, "3600", dmWorkerThread, 0);
        SetHandleCopyFailsForTesting(true);
        const bool activated = event.Activate(true);
        ASSERT_EQ(::WaitForSingleObject(started.Get(), kPatience), WAIT_OBJECT_0);
        SetHandleCopyFailsForTesting(false);
        ASSERT_TRUE(activated);
    }
    EXPECT_TRUE(ended);
}

// A run on a worker thread that destroys its own event: nothing of the run
// or of its thread touches the event afterwards.
TEST(ScheduledEvent, AWorkerRunThatDestroysItsOwnEventLeavesItsMemoryAlone) {
    Recorder recorder;
    auto event = std::make_unique<PoisonableEvent>("SelfDestroying");
    UniqueKernelHandle runThread;
    UniqueEventHandle destroyed(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    recorder.onRun = [&](TScheduledEvent&) {
        runThread = HandleOfThisThread();
        event->DestroyAndPoison();
        ::SetEvent(destroyed.Get());
    };
    SetUpRecordedEvent(**event, recorder, "1", dmWorkerThread, 1);
    ASSERT_TRUE((*event)->Activate(true));
    ASSERT_EQ(::WaitForSingleObject(destroyed.Get(), kPatience), WAIT_OBJECT_0);
    ASSERT_EQ(::WaitForSingleObject(runThread.Get(), kPatience), WAIT_OBJECT_0);
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"activate", "run", "deactivate"}));
}

// In main-thread mode the schedule thread waits while its run (or its end
// notification) runs on the main thread: a Deactivate or a destruction from
// there cannot wait for that thread, which must still end by its own
// wake-up rather than by force after the stop wait.
TEST(ScheduledEvent, DeactivatingOrDestroyingFromARunOnTheMainThreadLetsTheScheduleThreadEndByItself) {
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed by its run" : "deactivated by its run limit");
        Recorder recorder;
        auto event = std::make_unique<PoisonableEvent>("MainRunStops");
        if (destroy) recorder.onRun = [&](TScheduledEvent&) { event->DestroyAndPoison(); };
        SetUpRecordedEvent(**event, recorder, "1", dmMainThread, destroy ? 0 : 1);
        const std::uint64_t mark = LogCapture::Mark();
        ASSERT_TRUE((*event)->Activate(true));
        UniqueKernelHandle scheduleThread = (*event)->ScheduleThreadHandle();
        ASSERT_EQ(WaitServicingHandOvers(recorder.Deactivated(), kPatience), WAIT_OBJECT_0);
        ASSERT_EQ(WaitServicingHandOvers(scheduleThread.Get(), kPatience), WAIT_OBJECT_0);
        const DWORD scheduleThreadId = ThreadOfLine(mark, "[#]TScheduleThread.Execut begin");
        const auto lines = eventtest::LinesOfThread(LogCapture::MessagesSince(mark), scheduleThreadId);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), Tagged(scheduleThreadId, "WaitStatus <> WAIT_TIMEOUT"));
        if (!destroy) (*event)->~TScheduledEvent();
    }
}
