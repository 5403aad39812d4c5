/*
 * Implements byte streams over a vector and over a file handle, plus the all-or-error wrappers
 * that call the virtual Read and Write. The memory stream counts its own position, while the file
 * stream stores none and relies on the handle's file pointer. A file Read or Write reports failure
 * only as a count of 0, which ReadBuffer and WriteBuffer turn into EStreamError.
 */
#include "rtl/Stream.h"

#include <algorithm>
#include <cstring>

#include "rtl/Text.h"

// A short read has already moved the position when this raises: with 3 bytes left and count 8, a
// memory stream copies 3 and then the error follows. A count of zero or less does nothing.
void TStream::ReadBuffer(void* buffer, std::int32_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

// ---- memory ------------------------------------------------------------------

void TMemoryStream::SetPosition(std::int64_t position) {
    // The position may lie beyond the end: Read then returns 0, and Write fills the gap.
    position_ = std::max<std::int64_t>(position, 0);
}

void TMemoryStream::SetSize(std::int64_t size) {
    if (size < 0 || size > 0x7FFFFFFF) throw EStreamError("Out of memory while expanding memory stream");
    data_.resize(static_cast<std::size_t>(size));
    position_ = std::min(position_, size);
}

std::int32_t TMemoryStream::Read(void* buffer, std::int32_t count) {
    if (count <= 0 || position_ >= Size()) return 0;
    // Taking the minimum with count keeps the result within 32 bits; at position 7 of 10 bytes, a
    // count of 5 gives 3.
    const auto available = static_cast<std::int32_t>(std::min<std::int64_t>(count, Size() - position_));
    std::memcpy(buffer, data_.data() + position_, static_cast<std::size_t>(available));
    position_ += available;
    return available;
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    const std::int64_t end = position_ + count;
    // Grows only when the write passes the end. With 10 bytes, position 12 and count 4, the size
    // becomes 16 and bytes 10 and 11 are zero. The limit is checked first, so a refused write
    // changes nothing.
    if (end > Size()) {
        if (end > 0x7FFFFFFF) throw EStreamError("Out of memory while expanding memory stream");
        data_.resize(static_cast<std::size_t>(end));
    }
    std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
    position_ = end;
    return count;
}

// ---- file --------------------------------------------------------------------

namespace {
std::string FileError(const char* what, std::wstring_view fileName, DWORD code) {
    return std::string(what) + " \"" + WideToAnsi(fileName) + "\". " + SystemErrorMessage(code);
}
}  // namespace

TFileStream::TFileStream(std::wstring_view fileName, Mode mode) : fileName_(fileName) {
    const bool create = mode == Mode::CreateExclusive;
    const DWORD share = mode == Mode::OpenReadSharingRead ? FILE_SHARE_READ : 0;
    file_.Reset(::CreateFileW(fileName_.c_str(), create ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share,
                              nullptr, create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!file_) {
        // Taken before the message is built, since calls made for that could overwrite the
        // thread's last error.
        const DWORD code = ::GetLastError();
        if (create) throw EFCreateError(FileError("Cannot create file", fileName_, code));
        throw EFOpenError(FileError("Cannot open file", fileName_, code));
    }
}

std::int64_t TFileStream::Position() const {
    LARGE_INTEGER zero{}, position{};
    if (!::SetFilePointerEx(file_.Get(), zero, &position, FILE_CURRENT)) return 0;
    return position.QuadPart;
}

void TFileStream::SetPosition(std::int64_t position) {
    LARGE_INTEGER target{};
    target.QuadPart = std::max<std::int64_t>(position, 0);
    if (!::SetFilePointerEx(file_.Get(), target, nullptr, FILE_BEGIN))
        throw EStreamError("Stream seek error: " + SystemErrorMessage(::GetLastError()));
}

std::int64_t TFileStream::Size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_.Get(), &size)) return 0;
    return size.QuadPart;
}

void TFileStream::SetSize(std::int64_t size) {
    // SetEndOfFile cuts or extends at the file pointer, so the pointer moves to size first and
    // then returns: from position 80, a cut to 50 leaves it at 50.
    const std::int64_t position = Position();
    SetPosition(size);
    if (!::SetEndOfFile(file_.Get()))
        throw EStreamError("Stream size error: " + SystemErrorMessage(::GetLastError()));
    SetPosition(std::min(position, size));
}

std::int32_t TFileStream::Read(void* buffer, std::int32_t count) {
    DWORD done = 0;
    // End of file and a failed read both give 0, so callers cannot tell them apart here.
    if (count <= 0 || !::ReadFile(file_.Get(), buffer, static_cast<DWORD>(count), &done, nullptr)) return 0;
    return static_cast<std::int32_t>(done);
}

std::int32_t TFileStream::Write(const void* buffer, std::int32_t count) {
    DWORD done = 0;
    if (count <= 0 || !::WriteFile(file_.Get(), buffer, static_cast<DWORD>(count), &done, nullptr)) return 0;
    return static_cast<std::int32_t>(done);
}
