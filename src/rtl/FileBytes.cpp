#include "rtl/FileBytes.h"

#include <windows.h>

#include <climits>

#include "rtl/Exceptions.h"
#include "rtl/Handles.h"

std::string ReadFileSharingRead(const std::string& fileName) {
    UniqueFileHandle file(::CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) RaiseLastOSError("Cannot open file \"" + fileName + "\". ");
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size)) RaiseLastOSError();
    if (size.QuadPart > INT_MAX) throw EOSError("File too large: \"" + fileName + "\"", 0);
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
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
