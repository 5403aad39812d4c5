#include "rtl/FileBytes.h"

#include <windows.h>

#include <climits>

#include "rtl/Exceptions.h"
#include "rtl/Handles.h"

namespace {

UniqueFileHandle OpenSharingRead(const std::string& fileName) {
    UniqueFileHandle file(::CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) RaiseLastOSError("Cannot open file \"" + fileName + "\". ");
    return file;
}

UniqueFileHandle OpenSharingAll(const std::string& fileName) {
    UniqueFileHandle file(::CreateFileA(fileName.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) RaiseLastOSError("Cannot open file \"" + fileName + "\". ");
    return file;
}

std::uint64_t SizeOf(const UniqueFileHandle& file) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size)) RaiseLastOSError();
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::string ReadBytes(const UniqueFileHandle& file, std::uint64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    // ReadFile may deliver less than was asked for, so the loop goes on from done until the size
    // taken earlier is reached.
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!::ReadFile(file.Get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read,
                        nullptr))
            RaiseLastOSError();
        if (read == 0) break;  // the file shrank meanwhile
        done += read;
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::string ReadFileSharingRead(const std::string& fileName) {
    const UniqueFileHandle file = OpenSharingRead(fileName);
    const std::uint64_t size = SizeOf(file);
    // The limit keeps the size within the DWORD that ReadFile takes. The error code is 0 because
    // no system call failed.
    if (size > INT_MAX) throw EOSError("File too large: \"" + fileName + "\"", 0);
    return ReadBytes(file, size);
}

std::string ReadFileBeingWritten(const std::string& fileName) {
    const UniqueFileHandle file = OpenSharingAll(fileName);
    const std::uint64_t size = SizeOf(file);
    if (size > INT_MAX) throw EOSError("File too large: \"" + fileName + "\"", 0);
    return ReadBytes(file, size);
}

bool ReadFileSharingReadUpTo(const std::string& fileName, std::uint64_t maxBytes, std::string& bytes,
                             std::uint64_t& size) {
    const UniqueFileHandle file = OpenSharingRead(fileName);
    size = SizeOf(file);
    // size is already set here, so the caller can report it, while bytes stays untouched.
    if (size > maxBytes || size > INT_MAX) return false;
    bytes = ReadBytes(file, size);
    return true;
}
