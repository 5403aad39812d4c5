// The shared page: publishing the current input and mapping the page.
#include "SharedState.h"

#include <algorithm>
#include <cstring>

#include "rtl/Exceptions.h"

namespace jsonfuzz {

// The bytes go in first, then their size and the index, and the heartbeat moves last, so a watcher
// that sees a new beat finds the page already describing this input. Bytes past kMaxInputBytes
// (1048576) are cut off.
void SharedState::Publish(std::int64_t index, std::string_view bytes) {
    const std::size_t size = std::min(bytes.size(), kMaxInputBytes);
    std::memcpy(input, bytes.data(), size);
    inputSize.store(static_cast<std::int32_t>(size));
    currentIndex.store(index);
    heartbeat.fetch_add(1);
}

// Copies by the stored size and not up to a terminator, so zero bytes inside an input survive.
std::string SharedState::Input() const {
    return std::string(reinterpret_cast<const char*>(input), static_cast<std::size_t>(inputSize.load()));
}

SharedMapping SharedMapping::Create(const std::wstring& name) {
    SharedMapping result;
    // INVALID_HANDLE_VALUE asks for page file backing instead of a disk file. Windows hands out
    // such pages zeroed, so the counters start at 0 and the signatures empty.
    result.mapping_.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                               sizeof(SharedState), name.c_str()));
    if (!result.mapping_) RaiseLastOSError("CreateFileMapping: ");
    result.view_.Reset(static_cast<SharedState*>(
        ::MapViewOfFile(result.mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedState))));
    if (!result.view_) RaiseLastOSError("MapViewOfFile: ");
    return result;
}

SharedMapping SharedMapping::Open(const std::wstring& name) {
    SharedMapping result;
    result.mapping_.Reset(::OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str()));
    if (!result.mapping_) RaiseLastOSError("OpenFileMapping: ");
    result.view_.Reset(static_cast<SharedState*>(
        ::MapViewOfFile(result.mapping_.Get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedState))));
    if (!result.view_) RaiseLastOSError("MapViewOfFile: ");
    return result;
}

// Keeps at most 159 characters, which leaves room for the terminating zero that readers of the
// array rely on.
void CopySignature(char (&target)[kSignatureChars], std::string_view signature) {
    const std::size_t size = std::min(signature.size(), sizeof(target) - 1);
    std::memcpy(target, signature.data(), size);
    target[size] = '\0';
}

}  // namespace jsonfuzz
