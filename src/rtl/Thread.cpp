#include "rtl/Thread.h"

#include <process.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "rtl/Handles.h"
#include "rtl/Module.h"
#include "rtl/RuntimeThreadState.h"
#include "rtl/StopRequest.h"

namespace {

// One call handed to the main thread, shared by the queue and the thread
// that handed it over.
struct HandOver {
    enum class Stage { queued, running, done };
    std::function<void()> call;
    std::exception_ptr error;
    Stage stage = Stage::queued;
    UniqueEventHandle done{::CreateEventA(nullptr, TRUE, FALSE, nullptr)};
};

std::atomic<DWORD> mainThreadId{0};
// Win32 locks, not std::mutex: the static runtime's mutex keeps a kernel
// object that nothing frees, and the library may be loaded and unloaded
// many times in one host.
CriticalSection queueLock;
std::deque<std::shared_ptr<HandOver>> queue;
// Set whenever a call is queued; the main thread's waits include it.
// Created on first use (a test may hand over before the unit starts) and
// closed when the unit ends, when no thread of the library waits any more.
// An atomic handle, not an owner, because every wait of the main thread and
// every hand-over reads it without a lock; it is closed through an owner.
std::atomic<HANDLE> queueSignal{nullptr};

HANDLE QueueSignal() {
    HANDLE signal = queueSignal.load();
    if (signal) return signal;
    UniqueEventHandle fresh(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (queueSignal.compare_exchange_strong(signal, fresh.Get())) return fresh.Release();
    return signal;  // another thread was first: ours is closed
}

void RunQueuedHandOvers() {
    for (;;) {
        std::shared_ptr<HandOver> next;
        {
            CriticalSectionLock lock(queueLock);
            if (queue.empty()) return;
            next = queue.front();
            queue.pop_front();
            next->stage = HandOver::Stage::running;
        }
        try {
            next->call();
        } catch (...) {
            next->error = std::current_exception();
        }
        {
            CriticalSectionLock lock(queueLock);
            next->stage = HandOver::Stage::done;
        }
        ::SetEvent(next->done.Get());
    }
}

// A counted reference to the DLL that holds this code, for a thread of the
// library to hold while it runs: a host that frees the library while the
// service or a pass still runs then leaves it loaded (leaked) instead of
// unmapping code under the thread. Linked into an executable, the code
// cannot be unloaded and no reference is taken (null).
HMODULE ReferenceToThisDll() {
    const HMODULE module = ThisModule();
    if (!module || module == ::GetModuleHandleW(nullptr)) return nullptr;
    HMODULE counted = nullptr;
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                              reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&ReferenceToThisDll)),
                              &counted))
        return nullptr;
    return counted;
}

}  // namespace

namespace ThreadUnit {

void Initialize() {
    QueueSignal();
    mainThreadId = ::GetCurrentThreadId();
}

void Finalize() {
    mainThreadId = 0;
    const UniqueEventHandle closing(queueSignal.exchange(nullptr));
}

}  // namespace ThreadUnit

bool IsMainThread() {
    return mainThreadId.load() == ::GetCurrentThreadId();
}

DWORD WaitServicingHandOvers(const HANDLE* handles, DWORD count, DWORD timeoutMs) {
    if (!IsMainThread() || count >= MAXIMUM_WAIT_OBJECTS)
        return ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    std::vector<HANDLE> all(handles, handles + count);
    all.push_back(QueueSignal());
    const DWORD start = ::GetTickCount();
    for (;;) {
        DWORD remaining = INFINITE;
        if (timeoutMs != INFINITE) {
            const DWORD elapsed = ::GetTickCount() - start;
            remaining = elapsed >= timeoutMs ? 0 : timeoutMs - elapsed;
        }
        const DWORD result = ::WaitForMultipleObjects(count + 1, all.data(), FALSE, remaining);
        if (result != WAIT_OBJECT_0 + count) return result;
        RunQueuedHandOvers();
    }
}

bool HandOverToMainThread(const std::function<void()>& call, HANDLE cancel) {
    if (IsMainThread()) {
        call();
        return true;
    }
    auto handOver = std::make_shared<HandOver>();
    if (!handOver->done) RaiseLastOSError();
    handOver->call = call;
    {
        CriticalSectionLock lock(queueLock);
        queue.push_back(handOver);
    }
    ::SetEvent(QueueSignal());
    const HANDLE waits[2] = {handOver->done.Get(), cancel};
    const DWORD result = ::WaitForMultipleObjects(cancel ? 2 : 1, waits, FALSE, INFINITE);
    if (result != WAIT_OBJECT_0) {
        CriticalSectionLock lock(queueLock);
        if (handOver->stage == HandOver::Stage::queued) {
            queue.erase(std::remove(queue.begin(), queue.end(), handOver), queue.end());
            return false;
        }
    }
    // Once it runs, the call may use whatever the handing thread holds: it
    // is always waited for.
    ::WaitForSingleObject(handOver->done.Get(), INFINITE);
    if (handOver->error) std::rethrow_exception(handOver->error);
    return true;
}

namespace {
std::atomic<bool> handleCopyFails{false};
std::atomic<int> creationsAllowed{-1};  // negative: none refused

// True when a test has this creation refused; counts one allowed otherwise.
bool CreationRefusedForTesting() {
    int left = creationsAllowed.load();
    while (left > 0 && !creationsAllowed.compare_exchange_weak(left, left - 1)) {
    }
    return left == 0;
}
}  // namespace

void SetHandleCopyFailsForTesting(bool fails) {
    handleCopyFails = fails;
}

void SetThreadCreationsAllowedForTesting(int allowed) {
    creationsAllowed = allowed;
}

// --- TThread ----------------------------------------------------------------

TThread::TThread(bool freeOnTerminate)
    : terminateEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)), freeOnTerminate_(freeOnTerminate) {
    // Taken here, before the thread exists, so that no moment of the
    // thread's life is without it; the thread gives it back as it ends.
    moduleReference_ = ReferenceToThisDll();
    unsigned id = 0;
    UniqueKernelHandle thread;
    if (CreationRefusedForTesting())
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    else
        thread.Reset(reinterpret_cast<HANDLE>(
            ::_beginthreadex(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &id)));
    if (!thread || !terminateEvent_) {
        const DWORD code = ::GetLastError();
        if (thread) {
            // Never resumed: let it end at once, without the body (it gives
            // the reference back itself).
            abandoned_ = true;
            ::ResumeThread(thread.Get());
            ::WaitForSingleObject(thread.Get(), INFINITE);
        } else if (moduleReference_) {
            ::FreeLibrary(moduleReference_);
        }
        throw EThread(Format("Thread creation error: %s", SystemErrorMessage(code).c_str()));
    }
    handle_ = std::move(thread);
    threadId_ = id;
}

TThread::~TThread() {
    if (freeOnTerminate_ && started_) return;  // deleted by its own thread, after the body
    if (!started_) {
        // The derived part is gone: let the suspended thread end without its body.
        abandoned_ = true;
        ::ResumeThread(handle_.Get());
    } else {
        Terminate();
    }
    WaitServicingHandOvers(handle_.Get(), INFINITE);
    // A thread ended by force never came to give its reference back; left
    // held, it would keep the library loaded after the host frees it.
    if (moduleReference_ && !referenceGivenBack_) ::FreeLibrary(moduleReference_);
}

UniqueKernelHandle TThread::Start() {
    const HANDLE thread = handle_.Get();
    HANDLE copy = nullptr;
    UniqueKernelHandle own;
    if (!handleCopyFails &&
        ::DuplicateHandle(::GetCurrentProcess(), thread, ::GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0))
        own.Reset(copy);
    else if (freeOnTerminate_)
        // No copy (the system short of handles or memory): a thread that
        // frees itself has no use for its own handle once it runs, so its
        // starter takes that one and can still join it.
        own = std::move(handle_);
    started_ = true;
    // From here on a thread that frees itself may already be gone.
    ::ResumeThread(thread);
    return own;
}

void TThread::Terminate() {
    terminated_ = true;
    ::SetEvent(terminateEvent_.Get());
}

void TThread::SetOnTerminate(std::function<void(TThread&)> handler) {
    CriticalSectionLock lock(handlerLock_);
    onTerminate_ = std::move(handler);
}

std::string TThread::FatalErrorMessage() const {
    if (!fatalException_) return std::string();
    try {
        std::rethrow_exception(fatalException_);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unknown error";
    }
}

bool TThread::Synchronize(const std::function<void()>& call) {
    return HandOverToMainThread(call, terminateEvent_.Get());
}

unsigned __stdcall TThread::ThreadProc(void* parameter) {
    auto* thread = static_cast<TThread*>(parameter);
    // Read first: a thread that frees itself is gone once Run returns.
    const HMODULE moduleReference = thread->moduleReference_;
    const bool runsBody = !thread->abandoned_;
    const bool objectOutlivesThread = !runsBody || !thread->freeOnTerminate_;
    if (runsBody) thread->Run();
    if (objectOutlivesThread) thread->referenceGivenBack_ = true;
    // The last reference may be this one (the host freed the library while
    // this thread ran): the library is unloaded here and the thread ends in
    // the system's code, never returning into the unmapped library. Its
    // handle is signalled as for any other end, so joins work unchanged.
    // What the runtime keeps for this thread goes first: the loader may send
    // the library no thread-end notification (Windows XP does not, for a
    // library loaded at run time), and once the library is gone nothing else
    // could free it.
    if (moduleReference) {
        ReleaseRuntimeStateOfThisThread(moduleReference);
        ::FreeLibraryAndExitThread(moduleReference, 0);
    }
    return 0;
}

void TThread::Run() {
    {
        const StopRequestScope stopScope(terminated_);
        try {
            Execute();
        } catch (...) {
            fatalException_ = std::current_exception();
        }
    }
    RunTerminationHandler();
    if (freeOnTerminate_) delete this;
}

void TThread::RunTerminationHandler() {
    bool set = false;
    {
        CriticalSectionLock lock(handlerLock_);
        set = static_cast<bool>(onTerminate_);
    }
    if (!set) return;
    // The handler is read again on the main thread: one removed meanwhile
    // is not called.
    try {
        Synchronize([this] {
            std::function<void(TThread&)> handler;
            {
                CriticalSectionLock lock(handlerLock_);
                handler = onTerminate_;
            }
            if (handler) handler(*this);
        });
    } catch (...) {
        // An error of the termination handler has nowhere to go.
    }
}
