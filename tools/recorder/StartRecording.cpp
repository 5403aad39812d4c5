// The program's standard handles are its starter's, as a start from a
// console would give them. The program waits suspended, in its job, until
// the recorder is in its import table (or, failing that, running in it), so
// the recording begins before its own code runs; the images its loader
// mapped before that are reported by the recorder when it starts.
#include "StartRecording.h"

#include <algorithm>
#include <vector>

#include "Injection.h"
#include "RecordCollector.h"
#include "rtl/Handles.h"

namespace recorder {
namespace {

constexpr DWORD kPollMs = 50;
constexpr DWORD kInjectTimeoutMs = 30000;
constexpr DWORD kDrainMs = 3000;
// What a process ended by learn exits with (ERROR_TIMEOUT).
constexpr UINT kEndedExitCode = 1460;

std::wstring SystemMessage(DWORD error) {
    wchar_t* text = nullptr;
    ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    UniqueResource<LocalMemoryTraits> owner(text);
    std::wstring message = text ? text : L"";
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.'))
        message.pop_back();
    return message + L" (error " + std::to_wstring(error) + L")";
}

std::string Narrow(const std::wstring& text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                              nullptr, nullptr);
    return bytes;
}

bool Ended(HANDLE process) {
    return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

// The program and all it starts, whoever starts it: a child that kernel32
// or a runtime starts out of the recorder's sight is still in the job, so
// it is waited for and ended with the rest, and the job tells of its start.
// Closing the job ends whatever is still in it, also when learn itself is
// ended.
class ProgramJob {
public:
    ProgramJob()
        : job_(::CreateJobObjectW(nullptr, nullptr)),
          port_(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)) {
        if (!job_) return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!::SetInformationJobObject(job_.Get(), JobObjectExtendedLimitInformation, &limits,
                                       sizeof(limits))) {
            job_.Reset();
            return;
        }
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT port{};
        port.CompletionKey = job_.Get();
        port.CompletionPort = port_.Get();
        if (!port_ || !::SetInformationJobObject(job_.Get(), JobObjectAssociateCompletionPortInformation,
                                                 &port, sizeof(port)))
            port_.Reset();
    }

    // Before the process runs a line: whatever it starts is then in the job.
    bool Assign(HANDLE process) {
        assigned_ = job_ && ::AssignProcessToJobObject(job_.Get(), process);
        return assigned_;
    }
    bool Assigned() const { return assigned_; }

    // Processes of the job still running.
    DWORD Active() const {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!::QueryInformationJobObject(job_.Get(), JobObjectBasicAccountingInformation, &accounting,
                                         sizeof(accounting), nullptr))
            return 0;
        return accounting.ActiveProcesses;
    }

    // The IDs of processes that joined the job since the last call.
    std::vector<DWORD> NewProcesses() {
        std::vector<DWORD> started;
        DWORD message = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* value = nullptr;
        while (port_ && ::GetQueuedCompletionStatus(port_.Get(), &message, &key, &value, 0))
            if (message == JOB_OBJECT_MSG_NEW_PROCESS)
                started.push_back(static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(value)));
        return started;
    }

    // Ends every process of the job and says how many there were.
    unsigned EndAll() {
        const DWORD active = Active();
        if (active > 0) ::TerminateJobObject(job_.Get(), kEndedExitCode);
        return active;
    }

private:
    UniqueKernelHandle job_;
    UniqueKernelHandle port_;
    bool assigned_ = false;
};

// A process the job told of that no recorder announced: started out of the
// recorder's sight (from inside kernel32 on an old system, by ntdll
// directly). It is entered where it stands, late, so that what it opens from
// then on is recorded.
struct UnseenProcess {
    DWORD id;
    DWORD seenAt;
};
constexpr DWORD kAnnouncementWaitMs = 1500;

RecordedChild EnterLate(RecordCollector& collector, DWORD id, const std::wstring& recorderPath) {
    RecordedChild child{id, {}, false, {}};
    UniqueKernelHandle process(::OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION |
                                                 PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE |
                                                 SYNCHRONIZE,
                                             FALSE, id));
    if (!process) {
        child.whyNot = L"it ended before the recorder could enter it";
        return child;
    }
    using QueryImageNameFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
    static const auto queryImageName = reinterpret_cast<QueryImageNameFunction>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "QueryFullProcessImageNameW")));
    wchar_t image[MAX_PATH * 4] = L"";
    DWORD length = MAX_PATH * 4;
    if (queryImageName && queryImageName(process.Get(), 0, image, &length))
        child.program.assign(image, length);
    if (!SameBitness(process.Get())) {
        child.whyNot = L"a program of another bitness, which a 32-bit recorder cannot enter";
        return child;
    }
    collector.Trust(id);
    const std::wstring failure = InjectRecorder(process.Get(), recorderPath, collector.PipeName(), 10000);
    if (!failure.empty()) {
        child.whyNot = Ended(process.Get()) ? L"it ended before the recorder could enter it" : failure;
        return child;
    }
    child.followed = true;
    child.late = true;
    return child;
}

PROCESS_INFORMATION CreateSuspended(const StartOptions& options) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE standard : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (standard && standard != INVALID_HANDLE_VALUE)
            ::SetHandleInformation(standard, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    PROCESS_INFORMATION information{};
    // Out of a job learn itself may run in, where that job allows it, so
    // that the program can be put in a job of its own on every system.
    for (const DWORD breakaway : {static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), 0ul}) {
        std::wstring commandLine = options.commandLine;
        if (::CreateProcessW(options.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | breakaway, nullptr, options.folder.c_str(), &startup,
                             &information))
            return information;
        if (::GetLastError() != ERROR_ACCESS_DENIED) break;
    }
    throw StartError("the program could not be started: " + Narrow(SystemMessage(::GetLastError())));
}

}  // namespace

RecordedStart RecordStart(const StartOptions& options) {
    RecordCollector collector;
    ProgramJob job;
    const PROCESS_INFORMATION information = CreateSuspended(options);
    UniqueKernelHandle process(information.hProcess);
    UniqueKernelHandle mainThread(information.hThread);
    job.Assign(process.Get());

    collector.Trust(information.dwProcessId);
    std::wstring whyLate;
    const std::wstring failure =
        EnterSuspended(process.Get(), options.recorderPath, collector.PipeName(), kInjectTimeoutMs, whyLate);
    if (!failure.empty()) {
        ::TerminateProcess(process.Get(), kEndedExitCode);
        ::WaitForSingleObject(process.Get(), 5000);
        throw StartError("the recorder could not be loaded into the program: " + Narrow(failure));
    }

    RecordedStart result;
    result.inJob = job.Assigned();
    result.recorderLate = whyLate;
    std::vector<UnseenProcess> unseen;
    std::vector<DWORD> enteredByUs = {information.dwProcessId};
    const DWORD startedAt = ::GetTickCount();
    ::ResumeThread(mainThread.Get());
    for (;;) {
        // Once the program has ended, its children are polled at the same pace.
        if (::WaitForSingleObject(process.Get(), kPollMs) == WAIT_OBJECT_0) ::Sleep(kPollMs);
        const std::vector<DWORD> announced = collector.AnnouncedChildren();
        const auto known = [&](DWORD id) {
            return std::find(announced.begin(), announced.end(), id) != announced.end() ||
                   std::find(enteredByUs.begin(), enteredByUs.end(), id) != enteredByUs.end();
        };
        for (DWORD id : job.NewProcesses()) unseen.push_back({id, ::GetTickCount()});
        for (auto each = unseen.begin(); each != unseen.end();) {
            if (known(each->id)) {
                each = unseen.erase(each);
            } else if (::GetTickCount() - each->seenAt >= kAnnouncementWaitMs) {
                enteredByUs.push_back(each->id);
                collector.NoteChild(EnterLate(collector, each->id, options.recorderPath));
                each = unseen.erase(each);
            } else {
                ++each;
            }
        }
        const bool allEnded =
            job.Assigned() ? job.Active() == 0 : collector.AnnouncedChildrenEnded() && Ended(process.Get());
        result.elapsedMs = ::GetTickCount() - startedAt;
        if (allEnded) {
            result.ending = StartEnding::exited;
            break;
        }
        if (result.elapsedMs >= options.seconds * 1000) {
            result.ending = StartEnding::timeLimit;
            break;
        }
        // A console program has no input queue, and some systems cannot
        // tell (Wine without a display fails with error 126): when
        // WaitForInputIdle fails, the start is recorded as without
        // --until-idle, and the summary says why.
        if (options.untilIdle && result.idleError == 0 && !Ended(process.Get())) {
            const DWORD idle = ::WaitForInputIdle(process.Get(), 0);
            if (idle == 0) {
                result.ending = StartEnding::inputIdle;
                break;
            }
            if (idle == WAIT_FAILED)
                result.idleError = ::GetLastError() ? ::GetLastError() : ERROR_GEN_FAILURE;
        }
    }

    if (job.Assigned()) {
        result.endedByUs = job.EndAll();
    } else {
        if (!Ended(process.Get())) {
            ::TerminateProcess(process.Get(), kEndedExitCode);
            ++result.endedByUs;
        }
        result.endedByUs += collector.EndAnnouncedChildren(kEndedExitCode);
    }
    ::WaitForSingleObject(process.Get(), 5000);
    ::GetExitCodeProcess(process.Get(), &result.exitCode);
    result.recording = collector.Finish(kDrainMs);
    // An announcement read only while the pipe drained: that child is still
    // suspended where there is no job to end it.
    if (!job.Assigned()) result.endedByUs += collector.EndAnnouncedChildren(kEndedExitCode);
    return result;
}

}  // namespace recorder
