// What the scheduled event's tests share: the units the event needs set up
// for the whole executable (the debug log switched on, the hidden-window
// unit, this thread as the main thread), log lines matched against patterns,
// and a small owner whose handlers record what happened.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "rtl/Handles.h"
#include "scheduler/f_Scheduler.h"
#include "hostsupport/ProcessCounts.h"

namespace eventtest {

// "[<id>]" + message, as the scheduler's lines begin.
std::string Tagged(DWORD threadId, const std::string& message);
inline std::string Tagged(const std::string& message) {
    return Tagged(::GetCurrentThreadId(), message);
}

// Compares lines with patterns: "#" stands for a whole number, "@" for a
// date-time "yyyy-mm-dd hh:mm:ss"; everything else must match exactly.
void ExpectLinesMatch(const std::vector<std::string>& lines, const std::vector<std::string>& patterns);
bool LineMatches(const std::string& line, const std::string& pattern);
// How many of lines match pattern.
std::size_t CountMatches(const std::vector<std::string>& lines, const std::string& pattern);
// The messages of the log since mark that begin with the thread tag of threadId.
std::vector<std::string> LinesOfThread(const std::vector<std::string>& lines, DWORD threadId);

// A wall clock that runs with the real one, shifted by an offset the test
// changes; counts how often it is read.
class ShiftedClock {
public:
    ShiftedClock();
    ~ShiftedClock();
    void Shift(std::int64_t ms) { offset_ += ms; }
    // Make the clock read at now, from here on running with the real one.
    void SetTo(TDateTime now);
    long Reads() const { return reads_.load(); }
    // Waits (a plain wait, running no hand-overs) until the clock has been
    // read `more` times after the call began, or timeoutMs has passed; true
    // when it has. Every read counted here saw every Shift made before.
    bool AwaitReads(long more, DWORD timeoutMs);

private:
    std::atomic<std::int64_t> offset_{0};
    std::atomic<long> reads_{0};
    std::atomic<long> readsWanted_{std::numeric_limits<long>::max()};
    UniqueEventHandle readsReached_;
};

// Records the handlers' calls: which handler, on which thread, in order.
class Recorder {
public:
    Recorder();
    void Attach(TScheduledEvent& event);
    // Called by every OnScheduleEvent run before it returns.
    std::function<void(TScheduledEvent&)> onRun;

    std::vector<std::string> Calls() const;
    std::vector<DWORD> Threads() const;
    int Runs() const { return runs_.load(); }
    // Signalled by the first OnDeactivate.
    HANDLE Deactivated() const { return deactivated_.Get(); }
    // Signalled when runs reach runsWanted.
    HANDLE RunsReached() const { return runsReached_.Get(); }
    int runsWanted = 1;

    void Run(TScheduledEvent& sender);
    void MaxCount(TScheduledEvent& sender);
    void Deactivate(TScheduledEvent& sender);
    void Activate(TScheduledEvent& sender);
    void Invalid(TScheduledEvent& sender);
    void Expired(TScheduledEvent& sender);

private:
    void Note(const char* what);
    // A Win32 lock: the runtime's std::mutex can keep a kernel object that
    // the tests' handle counts would see.
    mutable CriticalSection lock_;
    std::vector<std::string> calls_;
    std::vector<DWORD> threads_;
    std::atomic<int> runs_{0};
    UniqueEventHandle deactivated_;
    UniqueEventHandle runsReached_;
};

// Gives event its plan, dispatch mode and run limit (0: none) and attaches
// recorder's handlers: the set-up that most of the event's tests share.
void SetUpRecordedEvent(TScheduledEvent& event, Recorder& recorder, const std::string& plan, TDispatchMode mode,
                        std::int64_t maxRuns);

// Dispatches this thread's window messages until handle is signalled or
// timeoutMs has passed; true when it was signalled.
bool PumpMessagesUntil(HANDLE handle, DWORD timeoutMs);

// Holds the process's loader lock from a thread of its own: that thread
// loads loader_gate.dll, whose DllMain waits until Release (or the
// destructor). Hold returns once the lock is held, so that from then on any
// thread that asks the loader for something waits.
class LoaderGate {
public:
    LoaderGate();
    ~LoaderGate();
    LoaderGate(const LoaderGate&) = delete;
    LoaderGate& operator=(const LoaderGate&) = delete;
    bool Hold(DWORD timeoutMs);
    void Release();

private:
    static DWORD WINAPI Load(void* gate);
    UniqueEventHandle entered_;
    UniqueEventHandle release_;
    UniqueKernelHandle loader_;
    HMODULE module_ = nullptr;
};

// Threads of this process (Toolhelp) and its open handles.
using processcounts::ThreadCount;
using processcounts::HandleCount;

}  // namespace eventtest
