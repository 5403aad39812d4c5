// File access for the fuzzer through the wide Windows calls, with scoped handles.
#include "Inputs.h"

#include <windows.h>

#include "rtl/Exceptions.h"
#include "rtl/Handles.h"

namespace jsonfuzz {

// Moves whole files between disk and strings and turns bytes into text fit for a console or a file
// name. Failures to open, create or write go to RaiseLastOSError, while a folder search that finds
// nothing gives an empty list. ReadFolderFiles reads each match through ReadWholeFile, so one file
// that cannot be opened ends the whole listing with an error. The scoped handles close on every
// way out.
std::string ReadWholeFile(const std::wstring& path) {
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) RaiseLastOSError("cannot open " + std::string(path.begin(), path.end()) + ": ");
    std::string bytes;
    char buffer[65536];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        bytes.append(buffer, read);
    return bytes;
}

// Replaces an existing file and shares it with nobody while writing. Empty bytes skip the write
// and leave a file of length zero; a short write is treated as an error.
void WriteWholeFile(const std::wstring& path, std::string_view bytes) {
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) RaiseLastOSError("cannot create " + std::string(path.begin(), path.end()) + ": ");
    DWORD written = 0;
    if (!bytes.empty() &&
        (!::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
         written != bytes.size()))
        RaiseLastOSError("cannot write " + std::string(path.begin(), path.end()) + ": ");
}

std::vector<std::string> ReadFolderFiles(const std::wstring& folder, const std::wstring& pattern) {
    std::vector<std::string> contents;
    WIN32_FIND_DATAW entry{};
    UniqueFindHandle find(::FindFirstFileW((folder + L"\\" + pattern).c_str(), &entry));
    if (!find) return contents;
    do {
        // A pattern can match folders too. In a do loop, continue goes to the condition, so the
        // search still advances.
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        contents.push_back(ReadWholeFile(folder + L"\\" + entry.cFileName));
    } while (::FindNextFileW(find.Get(), &entry));
    return contents;
}

void EnsureFolder(const std::wstring& folder) {
    // An existing folder is fine. Only the last level is created, so the parent must exist.
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        RaiseLastOSError("cannot create folder: ");
}

std::string Printable(std::string_view bytes, std::size_t maxBytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size() && i < maxBytes; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        // The backslash is escaped as well, so a \x in the result can only mark an escaped byte: a
        // line end becomes \x0a and a backslash \x5c.
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 15];
        }
    }
    if (bytes.size() > maxBytes) text += "... (" + std::to_string(bytes.size()) + " bytes)";
    return text;
}

// Each run of other characters becomes one dash, with none at the start: "a::b (c)" gives a-b-c.
// Text without letters or digits gives an empty string.
std::string Slug(std::string_view text) {
    std::string slug;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain)
            slug += c;
        else if (!slug.empty() && slug.back() != '-')
            slug += '-';
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // Longer texts that agree in their first 60 characters give the same result.
    return slug.substr(0, 60);
}

}  // namespace jsonfuzz
