/*
 * Gives the scheduler's tests a controlled setting and ways to observe it. A global environment
 * puts the shared units up before the tests run and takes them down afterwards. In between, a test
 * can drive time through a shifted clock, collect handler calls in a recorder, pump messages while
 * it waits on a handle, and hold the loader lock from a second thread. Counters are atomic, the
 * call lists are locked, and the waits rest on manual-reset events.
 */
#include "EventTestSupport.h"


#include <algorithm>
#include <memory>

#include "rtl/Thread.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace eventtest {

namespace {

// The log is made first and dropped last, so it spans the whole life of both units, which are
// finalized in the reverse order of their set-up.
class SchedulerEnvironment : public testing::Environment {
public:
    void SetUp() override {
        log_ = std::make_unique<testsupport::LogCapture>();
        AllocateHWndUtils::Initialize();
        ThreadUnit::Initialize();  // the test runner's thread is the main thread
    }
    void TearDown() override {
        ThreadUnit::Finalize();
        AllocateHWndUtils::Finalize();
        log_.reset();
    }

private:
    std::unique_ptr<testsupport::LogCapture> log_;
};

// Registered during static initialization, before RUN_ALL_TESTS can call SetUp. GoogleTest owns
// and deletes the object.
const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new SchedulerEnvironment);

}  // namespace

std::string Tagged(DWORD threadId, const std::string& message) {
    return "[" + std::to_string(threadId) + "]" + message;
}

// Walks the pattern once and never backs up. A "#" takes all the digits it finds, so "#5" does not
// match "15": the 5 is already used up.
bool LineMatches(const std::string& line, const std::string& pattern) {
    std::size_t at = 0;
    for (char p : pattern) {
        if (p == '#') {
            std::size_t start = at;
            if (at < line.size() && line[at] == '-') ++at;
            while (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) ++at;
            if (at == start) return false;
        } else if (p == '@') {
            TDateTime parsed;
            // The length is tested first, so TryParse is handed a full 19 characters.
            if (line.size() < at + 19 || !TDateTime::TryParse(line.substr(at, 19), parsed)) return false;
            at += 19;
        } else {
            if (at >= line.size() || line[at] != p) return false;
            ++at;
        }
    }
    return at == line.size();
}

std::size_t CountMatches(const std::vector<std::string>& lines, const std::string& pattern) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return LineMatches(line, pattern); }));
}

void ExpectLinesMatch(const std::vector<std::string>& lines, const std::vector<std::string>& patterns) {
    std::string all;
    for (const auto& line : lines) all += "  " + line + "\n";
    // Ends this helper before the loop could index past the shorter vector; the calling test
    // itself goes on.
    ASSERT_EQ(lines.size(), patterns.size()) << all;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(LineMatches(lines[i], patterns[i]))
            << "line " << i << ": " << lines[i] << "\n  pattern " << patterns[i] << "\n"
            << all;
}

std::vector<std::string> LinesOfThread(const std::vector<std::string>& lines, DWORD threadId) {
    // The closing bracket keeps thread 12 from picking up the lines of thread 123.
    const std::string tag = "[" + std::to_string(threadId) + "]";
    std::vector<std::string> result;
    for (const auto& line : lines)
        if (line.rfind(tag, 0) == 0) result.push_back(line);
    return result;
}

ShiftedClock::ShiftedClock() : readsReached_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
    SetClockForTesting([this] {
        // Counted before the offset is read, so that a read counted after a
        // Shift sees it.
        if (++reads_ >= readsWanted_.load()) ::SetEvent(readsReached_.Get());
        SYSTEMTIME now;
        ::GetLocalTime(&now);
        return TDateTime::EncodeDateTime(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                                         now.wMilliseconds)
            .AddMilliseconds(offset_.load());
    });
}

ShiftedClock::~ShiftedClock() {
    SetClockForTesting(nullptr);
}

void ShiftedClock::SetTo(TDateTime now) {
    SYSTEMTIME real;
    ::GetLocalTime(&real);
    const TDateTime realNow = TDateTime::EncodeDateTime(real.wYear, real.wMonth, real.wDay, real.wHour,
                                                        real.wMinute, real.wSecond, real.wMilliseconds);
    // With the real time at 10:00:00 and now at 12:00:00 the offset becomes 7,200,000 ms, and a
    // read five seconds later gives 12:00:05.
    offset_ = now.Milliseconds() - realNow.Milliseconds();
}

bool ShiftedClock::AwaitReads(long more, DWORD timeoutMs) {
    ::ResetEvent(readsReached_.Get());
    const long wanted = reads_.load() + more;
    // A read that falls between the load above and this store is compared with the old limit and
    // sets no event. Testing reads_ again below catches it; without that the wait could run to its
    // timeout.
    readsWanted_ = wanted;
    const bool reached =
        reads_.load() >= wanted || ::WaitForSingleObject(readsReached_.Get(), timeoutMs) == WAIT_OBJECT_0;
    readsWanted_ = std::numeric_limits<long>::max();
    return reached;
}

void SetUpRecordedEvent(TScheduledEvent& event, Recorder& recorder, const std::string& plan, TDispatchMode mode,
                        std::int64_t maxRuns) {
    event.Schedule().SetEventPlan(plan);
    recorder.Attach(event);
    event.SetDispatchMode(mode);
    event.MaxExecuteCount = maxRuns;
}

Recorder::Recorder()
    : deactivated_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      runsReached_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

void Recorder::Attach(TScheduledEvent& event) {
    event.OnScheduleEvent = TNotifyEvent::Of<&Recorder::Run>(this);
    event.OnMaxExecuteCount = TNotifyEvent::Of<&Recorder::MaxCount>(this);
    event.OnDeactivate = TNotifyEvent::Of<&Recorder::Deactivate>(this);
    event.OnActivate = TNotifyEvent::Of<&Recorder::Activate>(this);
    event.OnScheduleInvalid = TNotifyEvent::Of<&Recorder::Invalid>(this);
    event.OnScheduleExpired = TNotifyEvent::Of<&Recorder::Expired>(this);
}

void Recorder::Note(const char* what) {
    // Both lists grow under one lock, so the same index in Calls and Threads means the same call.
    CriticalSectionLock lock(lock_);
    calls_.push_back(what);
    threads_.push_back(::GetCurrentThreadId());
}

std::vector<std::string> Recorder::Calls() const {
    CriticalSectionLock lock(lock_);
    return calls_;
}

std::vector<DWORD> Recorder::Threads() const {
    CriticalSectionLock lock(lock_);
    return threads_;
}

void Recorder::Run(TScheduledEvent& sender) {
    Note("run");
    if (onRun) onRun(sender);
    // Counted after onRun has returned, so a test woken by RunsReached finds that callback's work
    // done.
    if (++runs_ >= runsWanted) ::SetEvent(runsReached_.Get());
}
void Recorder::MaxCount(TScheduledEvent&) {
    Note("max");
}
void Recorder::Deactivate(TScheduledEvent&) {
    Note("deactivate");
    ::SetEvent(deactivated_.Get());
}
void Recorder::Activate(TScheduledEvent&) {
    Note("activate");
}
void Recorder::Invalid(TScheduledEvent&) {
    Note("invalid");
}
void Recorder::Expired(TScheduledEvent&) {
    Note("expired");
}

bool PumpMessagesUntil(HANDLE handle, DWORD timeoutMs) {
    const DWORD start = ::GetTickCount();
    for (;;) {
        MSG message;
        // Drained before the handle is tested, since dispatching a message may be what signals it.
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
        if (::WaitForSingleObject(handle, 0) == WAIT_OBJECT_0) return true;
        // Unsigned subtraction survives the wrap of the tick count: start 0xFFFFFFF0 and now 0x10
        // give 32 ms.
        const DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= timeoutMs) return false;
        ::MsgWaitForMultipleObjects(1, &handle, FALSE, timeoutMs - elapsed, QS_ALLINPUT);
    }
}

namespace {

std::string GateEventName(const char* what) {
    return "LoaderGate-" + std::to_string(::GetCurrentProcessId()) + "-" + what;
}

}  // namespace

// The events must exist before the library is loaded: its DllMain opens them by name and does not
// wait if either is missing.
LoaderGate::LoaderGate()
    : entered_(::CreateEventA(nullptr, TRUE, FALSE, GateEventName("entered").c_str())),
      release_(::CreateEventA(nullptr, TRUE, FALSE, GateEventName("release").c_str())) {}

LoaderGate::~LoaderGate() {
    // Opening the gate first lets the loader thread finish without sitting out DllMain's minute.
    // That thread writes module_, so it is read only after the wait.
    Release();
    if (loader_) ::WaitForSingleObject(loader_.Get(), INFINITE);
    if (module_) ::FreeLibrary(module_);
}

bool LoaderGate::Hold(DWORD timeoutMs) {
    loader_.Reset(::CreateThread(nullptr, 0, &LoaderGate::Load, this, 0, nullptr));
    // False when the thread could not be made or the library did not signal in time, for instance
    // because it failed to load.
    return loader_ && ::WaitForSingleObject(entered_.Get(), timeoutMs) == WAIT_OBJECT_0;
}

void LoaderGate::Release() {
    ::SetEvent(release_.Get());
}

DWORD WINAPI LoaderGate::Load(void* parameter) {
    auto* gate = static_cast<LoaderGate*>(parameter);
    gate->module_ = ::LoadLibraryA((testsupport::ExecutableFolder() + "loader_gate.dll").c_str());
    return 0;
}

}  // namespace eventtest
