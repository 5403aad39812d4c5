// The program's standard handles are its starter's, as a start from a
// console would give them. The program waits suspended until the recorder
// runs in it, so the recording begins before its first instruction; the
// images its loader mapped before that are reported by the recorder when it
// starts.
#include "StartRecording.h"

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

struct WatchedProcess {
    DWORD id;
    UniqueKernelHandle handle;
};

}  // namespace

RecordedStart RecordStart(const StartOptions& options) {
    RecordCollector collector;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    for (HANDLE standard : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (standard && standard != INVALID_HANDLE_VALUE)
            ::SetHandleInformation(standard, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    std::wstring commandLine = options.commandLine;
    PROCESS_INFORMATION information{};
    if (!::CreateProcessW(options.program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          CREATE_SUSPENDED, nullptr, options.folder.c_str(), &startup, &information))
        throw StartError("the program could not be started: " + Narrow(SystemMessage(::GetLastError())));
    UniqueKernelHandle process(information.hProcess);
    UniqueKernelHandle mainThread(information.hThread);

    collector.Trust(information.dwProcessId);
    const std::wstring failure =
        InjectRecorder(process.Get(), options.recorderPath, collector.PipeName(), kInjectTimeoutMs);
    if (!failure.empty()) {
        ::TerminateProcess(process.Get(), kEndedExitCode);
        ::WaitForSingleObject(process.Get(), 5000);
        throw StartError("the recorder could not be loaded into the program: " + Narrow(failure));
    }

    RecordedStart result;
    std::vector<WatchedProcess> children;
    const DWORD startedAt = ::GetTickCount();
    ::ResumeThread(mainThread.Get());
    for (;;) {
        ::WaitForSingleObject(process.Get(), kPollMs);
        for (DWORD id : collector.AnnouncedChildren()) {
            bool known = false;
            for (const WatchedProcess& child : children) known = known || child.id == id;
            if (known) continue;
            // A child that has ended and gone already is simply not waited for.
            children.push_back(
                {id, UniqueKernelHandle(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id))});
        }
        bool allEnded = Ended(process.Get());
        for (const WatchedProcess& child : children)
            allEnded = allEnded && (!child.handle || Ended(child.handle.Get()));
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

    std::vector<HANDLE> ending;
    if (!Ended(process.Get())) ending.push_back(process.Get());
    for (const WatchedProcess& child : children)
        if (child.handle && !Ended(child.handle.Get())) ending.push_back(child.handle.Get());
    for (HANDLE each : ending) {
        ::TerminateProcess(each, kEndedExitCode);
        ::WaitForSingleObject(each, 5000);
    }
    result.endedByUs = static_cast<unsigned>(ending.size());
    ::GetExitCodeProcess(process.Get(), &result.exitCode);
    result.recording = collector.Finish(kDrainMs);
    return result;
}

}  // namespace recorder
