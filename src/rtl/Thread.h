// The library's thread layer: a thread object whose body starts as soon as
// its owner has set it up, a terminate flag the body tests (and that long
// work sees through StopRequested), a kept error when the body raises, a
// termination handler run on the main thread after the body ends, threads
// that free themselves, and the hand-over of a call to the main thread.
//
// Every thread of the library holds a reference to the DLL while it runs and
// ends by giving it back (FreeLibraryAndExitThread), so that a host that
// frees the library too early leaks what still runs instead of crashing.
//
// The main thread is the thread that loaded the library (the one that ran
// ThreadUnit::Initialize; in a test executable, whichever thread called it).
// The library runs no message loop: the main thread runs handed-over calls
// only while it waits for one of the library's threads, and every such wait
// goes through WaitServicingHandOvers, so that no hand-over can deadlock it.
#pragma once

#include <windows.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/Handles.h"

// The system refused to create a thread: "Thread creation error: %s".
class EThread : public Exception {
    using Exception::Exception;
};

namespace ThreadUnit {
// The calling thread becomes the main thread.
void Initialize();
void Finalize();
}  // namespace ThreadUnit

bool IsMainThread();

// WaitForMultipleObjects for any one of handles (at most 63). On the main
// thread it runs handed-over calls while it waits; elsewhere it is the plain
// wait. Returns WAIT_OBJECT_0 + index, WAIT_ABANDONED_0 + index,
// WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitServicingHandOvers(const HANDLE* handles, DWORD count, DWORD timeoutMs);
inline DWORD WaitServicingHandOvers(HANDLE handle, DWORD timeoutMs) {
    return WaitServicingHandOvers(&handle, 1, timeoutMs);
}

// Runs call on the main thread and blocks until it has run there; an error
// it raises is raised again here. On the main thread it runs at once. When
// cancel is signalled (a null cancel never is) before the main thread has
// taken the call, it is withdrawn unrun and the result is false.
bool HandOverToMainThread(const std::function<void()>& call, HANDLE cancel);

// For tests: while set, TThread::Start finds the thread's handle cannot be
// copied, as when the system is short of handles or memory.
void SetHandleCopyFailsForTesting(bool fails);
// For tests: the next `allowed` threads are created as usual, and the system
// then refuses every further one (ERROR_NOT_ENOUGH_MEMORY), as when it is out
// of memory or threads; a negative count refuses none.
void SetThreadCreationsAllowedForTesting(int allowed);

class TThread {
public:
    // A thread that frees itself must not be deleted by anyone else.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Sets the terminate flag; also ends a hand-over the thread is waiting in.
    void Terminate();
    bool Terminated() const { return terminated_.load(); }

    HANDLE Handle() const { return handle_.Get(); }
    DWORD ThreadId() const { return threadId_; }
    void SetPriority(int priority) { ::SetThreadPriority(handle_.Get(), priority); }
    // Run on the main thread after the body has ended; a null function
    // removes it. Safe to change while the thread runs.
    void SetOnTerminate(std::function<void(TThread&)> handler);

    // The error that ended the body, if any (kept, never logged).
    std::exception_ptr FatalException() const { return fatalException_; }
    std::string FatalErrorMessage() const;

protected:
    // Creates the system thread suspended; the derived class calls Start
    // once it is fully constructed.
    explicit TThread(bool freeOnTerminate);

    // Lets the body run and returns a handle of the thread of one's own, for
    // an owner that must join a thread that frees itself. When no copy can
    // be made, such a thread hands over its own handle (Handle() is null
    // from then on); for any other thread the result is then null.
    UniqueKernelHandle Start();

    virtual void Execute() = 0;

    // HandOverToMainThread, given up when this thread is asked to terminate.
    bool Synchronize(const std::function<void()>& call);

private:
    static unsigned __stdcall ThreadProc(void* parameter);
    void Run();
    void RunTerminationHandler();

    UniqueKernelHandle handle_;
    // The DLL's reference that the thread holds while it runs and gives back
    // as it ends (null when the code is linked into an executable).
    HMODULE moduleReference_ = nullptr;
    std::atomic<bool> referenceGivenBack_{false};  // set by the thread unless it deleted this
    UniqueEventHandle terminateEvent_;             // manual reset, set by Terminate
    DWORD threadId_ = 0;
    const bool freeOnTerminate_;
    bool started_ = false;
    std::atomic<bool> abandoned_{false};  // destroyed before Start: the body never runs
    std::atomic<bool> terminated_{false};
    std::exception_ptr fatalException_;
    CriticalSection handlerLock_;
    std::function<void(TThread&)> onTerminate_;
};
