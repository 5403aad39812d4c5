// The pipe client. Writes are synchronous: a record is in prefetchctl's
// hands before the call that caused it returns to the program, so a program
// that crashes right after an open has still reported it.
#include "Reporter.h"

#include <cstring>
#include <vector>

namespace recorder {
namespace {

HANDLE pipe = INVALID_HANDLE_VALUE;
CRITICAL_SECTION writeLock;
bool broken = false;
std::wstring pipeName;

}  // namespace

DWORD ConnectReporter(const wchar_t* name) {
    pipeName = name;
    for (int attempt = 0; attempt < 50; ++attempt) {
        pipe = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        const DWORD error = ::GetLastError();
        if (error != ERROR_PIPE_BUSY) return error;
        ::WaitNamedPipeW(name, 200);
    }
    if (pipe == INVALID_HANDLE_VALUE) return ERROR_PIPE_BUSY;
    ::InitializeCriticalSection(&writeLock);
    return 0;
}

const std::wstring& ReporterPipeName() {
    return pipeName;
}

void Report(recorder_wire::RecordKind kind, std::uint16_t flags, std::uint32_t value, std::uint32_t access,
            std::uint32_t disposition, const wchar_t* path, std::size_t pathLength) {
    if (pipe == INVALID_HANDLE_VALUE) return;
    const std::size_t maxChars = (recorder_wire::kMaxRecordSize - sizeof(recorder_wire::RecordHead)) / 2;
    if (pathLength > maxChars) pathLength = maxChars;
    recorder_wire::RecordHead head{};
    head.size = static_cast<std::uint32_t>(sizeof(head) + pathLength * sizeof(wchar_t));
    head.kind = kind;
    head.flags = flags;
    head.value = value;
    head.access = access;
    head.disposition = disposition;
    std::vector<char> record(head.size);
    std::memcpy(record.data(), &head, sizeof(head));
    if (pathLength) std::memcpy(record.data() + sizeof(head), path, pathLength * sizeof(wchar_t));

    ::EnterCriticalSection(&writeLock);
    if (!broken) {
        DWORD written = 0;
        if (!::WriteFile(pipe, record.data(), head.size, &written, nullptr) || written != head.size)
            broken = true;
    }
    ::LeaveCriticalSection(&writeLock);
}

}  // namespace recorder
