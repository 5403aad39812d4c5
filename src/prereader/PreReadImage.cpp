// PreReadImage and its read-through path: on Windows Vista and later the
// cache keeps what a plain sequential read brought in, so a file is streamed
// through one page-aligned buffer in large chunks and the data is dropped.
// A stop request of the calling thread ends the reading after the current
// chunk.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "log/SimpleLog.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PreReadPaths.h"
#include "prereader/PreReadTesting.h"
#include "rtl/Handles.h"
#include "rtl/StopRequest.h"

namespace {

constexpr std::uint32_t kMinimumChunk = 1048576;  // 1 MiB
constexpr double kReadThroughVersion = 6.0;       // Windows Vista

std::atomic<prereader_testing::ReadObserver> readObserver{nullptr};

void NotifyRead(std::uint32_t requested, std::uint32_t returned) {
    if (const auto observer = readObserver.load(std::memory_order_relaxed)) observer(requested, returned);
}

// The length to read when the caller asked for the whole file: the full
// 64-bit size, so that files of 4 GiB and more are read to their end.
std::uint64_t WholeFileLength(HANDLE file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) || size.QuadPart < 0) return 0;
    return static_cast<std::uint64_t>(size.QuadPart);
}

}  // namespace

namespace prereader_testing {
void SetReadObserver(ReadObserver observer) {
    readObserver.store(observer);
}
}  // namespace prereader_testing

namespace prereader {

namespace {

// The file opened for the read-through path, or invalid with error set.
UniqueFileHandle OpenForReadThrough(const std::string& fileName, DWORD& error) {
    // Sharing everything: a product that runs meanwhile may open, change or
    // delete the file without being blocked by us.
    UniqueFileHandle file(::CreateFileA(fileName.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        error = ::GetLastError();
        return file;
    }
    // Pipes, consoles and devices could block a read for ever.
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        error = ERROR_BAD_FILE_TYPE;
        file.Reset();
    }
    return file;
}

}  // namespace

unsigned long ProbeReadThrough(const std::string& fileName, ReadBounds* bounds) {
    DWORD error = 0;
    const UniqueFileHandle file = OpenForReadThrough(fileName, error);
    if (file && bounds) bounds->Admit(file.Get());
    return error;
}

namespace {

// Reads the open file through the cache in chunks of chunk bytes into data,
// up to wanted bytes (0: one chunk) and no further once maxBytes are read;
// gives the bytes read. The check comes after each read, so a given length
// is followed by one further chunk. A stop request ends it after the
// current chunk: what was read stays in the cache.
std::uint64_t StreamThrough(HANDLE file, void* data, DWORD chunk, std::uint64_t wanted, std::uint64_t maxBytes) {
    std::uint64_t total = 0;
    std::uint64_t bytesRead = 0;
    for (;;) {
        DWORD read = 0;
        const BOOL ok = ::ReadFile(file, data, chunk, &read, nullptr);
        NotifyRead(chunk, ok ? read : 0);
        if (ok) bytesRead += read;
        if (!ok || read == 0 || wanted == 0 || total >= wanted || StopRequested()) break;
        total += read;
        // What the pass's budget has left ends the read, whatever the file's size.
        if (bytesRead >= maxBytes) break;
    }
    return bytesRead;
}

}  // namespace

bool ReadThroughCache(const std::string& fileName, std::uint32_t length, std::uint32_t bufferSize,
                      ReadBuffer& buffer, std::optional<std::uint64_t> knownSize, ReadBounds* bounds,
                      const PassPace* pace) {
    DWORD error = 0;
    const UniqueFileHandle file = OpenForReadThrough(fileName, error);
    if (!file) return false;
    // Decided on the handle: another spelling of a file read before is the same file.
    if (bounds && !bounds->Admit(file.Get())) return false;
    if (pace) pace->HintLowPriority(file.Get());

    // The size only bounds a file that grows while it is read: the loop ends
    // at the end of the file in any case.
    const std::uint64_t wanted = length != 0 ? length : knownSize ? *knownSize : WholeFileLength(file.Get());
    const std::uint32_t chunk = std::max(kMinimumChunk, bufferSize);
    void* const data = buffer.Get(chunk);
    if (!data) return false;

    if (SimpleLog::IsSwitchOn()) WriteLog("PreReadImage ReadFile: " + fileName);
    // With a zero wanted length a single read is made. What was read before
    // a stop request stays in the cache: the call is true.
    const std::uint64_t maxBytes = bounds ? bounds->maxBytes : UINT64_MAX;
    const std::uint64_t bytesRead = StreamThrough(file.Get(), data, chunk, wanted, maxBytes);
    if (bounds) bounds->bytesRead = bytesRead;
    return true;
}

AheadRead ReadAheadOfTurn(const std::string& fileName, std::uint64_t knownSize, std::uint64_t maxBytes,
                          ReadBuffer& buffer, const PassPace* pace) {
    AheadRead result;
    const std::int64_t began = ReadClockTicks();
    DWORD error = 0;
    const UniqueFileHandle file = OpenForReadThrough(fileName, error);
    if (!file) {
        result.error = error;
        return result;
    }
    result.identity = IdentityOf(file.Get());
    if (pace) pace->HintLowPriority(file.Get());
    void* const data = buffer.Get(kMinimumChunk);
    if (!data) {
        result.error = ERROR_NOT_ENOUGH_MEMORY;
        return result;
    }
    result.bytesRead = StreamThrough(file.Get(), data, kMinimumChunk, knownSize, maxBytes);
    result.micros = ReadClockMicrosSince(began);
    return result;
}

bool TakeAheadRead(const std::string& fileName, const AheadRead& ahead, ReadBounds* bounds) {
    if (ahead.error != 0) return false;
    if (bounds && !bounds->Admit(ahead.identity)) return false;
    if (SimpleLog::IsSwitchOn()) WriteLog("PreReadImage ReadFile: " + fileName);
    if (bounds) bounds->bytesRead = ahead.bytesRead;
    return true;
}

bool PreReadImageReusingBuffer(const std::string& fileName, std::uint32_t length, std::uint32_t bufferSize,
                               ReadBuffer& buffer) {
    if (!prereader_testing::ReadGoesOn(fileName)) return true;
    if (GetOSVersion() >= kReadThroughVersion) return ReadThroughCache(fileName, length, bufferSize, buffer);
    return TouchMappedImage(fileName, length);
}

}  // namespace prereader

bool PreReadImage(const std::string& fileName, std::uint32_t length, std::uint32_t bufferSize) {
    prereader::ReadBuffer buffer;
    return prereader::PreReadImageReusingBuffer(fileName, length, bufferSize, buffer);
}
