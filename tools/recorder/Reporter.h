// The recorder's one line to prefetchctl: the pipe named by the start block,
// written by every thread of the program under one lock, one whole record at
// a time. When the pipe breaks (prefetchctl stopped recording), reporting
// stops and the program goes on as if nothing had been there.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "RecordWire.h"

namespace recorder {

// Connects to pipeName; 0 or the Windows error code.
DWORD ConnectReporter(const wchar_t* pipeName);
const std::wstring& ReporterPipeName();

void Report(recorder_wire::RecordKind kind, std::uint16_t flags, std::uint32_t value, std::uint32_t access,
            std::uint32_t disposition, const wchar_t* path, std::size_t pathLength);
inline void Report(recorder_wire::RecordKind kind, std::uint16_t flags, std::uint32_t value,
                   const std::wstring& path) {
    Report(kind, flags, value, 0, 0, path.data(), path.size());
}

}  // namespace recorder
