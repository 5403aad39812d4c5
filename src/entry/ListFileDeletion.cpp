#include "entry/ListFileDeletion.h"

#include <windows.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "prereader/PassAccount.h"
#include "prereader/PreReadTesting.h"
#include "rtl/FileNames.h"
#include "rtl/Handles.h"
#include "rtl/Text.h"

namespace {

// Far above any list that is only NUL bytes by accident; a bigger one is
// kept rather than read to the end.
constexpr DWORD kMostBytesChecked = 16u << 20;
constexpr DWORD kCheckChunk = 64u << 10;

bool EndsWithTextAscii(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && SameTextAscii(text.substr(text.size() - tail.size()), tail);
}

bool IsReparsePointOrMissing(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The file's name, when fileName is prefetchFolder followed by a plain name
// (one path component), otherwise empty. The name is checked in UTF-16, so
// that a double-byte code page's trail bytes are not taken for separators.
std::string NameInFolder(const std::string& fileName, const std::string& prefetchFolder) {
    if (fileName.size() <= prefetchFolder.size() ||
        fileName.compare(0, prefetchFolder.size(), prefetchFolder) != 0)
        return std::string();
    const std::string name = fileName.substr(prefetchFolder.size());
    std::string spelling;
    if (!TryExactAnsiName(FileApiToWide(name), spelling) || spelling != name) return std::string();
    return name;
}

// On the open handle: a plain disk file with one name, of at most
// kMostBytesChecked bytes, all of them NUL.
bool HoldsNothing(HANDLE file) {
    if (::GetFileType(file) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file, &information)) return false;
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((information.dwFileAttributes & notPlain) != 0 || information.nNumberOfLinks != 1) return false;
    if (information.nFileSizeHigh != 0 || information.nFileSizeLow > kMostBytesChecked) return false;

    std::vector<char> chunk(std::min<DWORD>(kCheckChunk, information.nFileSizeLow));
    DWORD total = 0;
    for (;;) {
        DWORD read = 0;
        if (!::ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr)) return false;
        if (read == 0) return true;
        total += read;
        if (total > kMostBytesChecked) return false;
        if (!std::all_of(chunk.begin(), chunk.begin() + read, [](char c) { return c == '\0'; })) return false;
    }
}

// FileDispositionInfo of SetFileInformationByHandle (Vista and later),
// spelled here because the XP-level headers leave it out.
constexpr int kFileDispositionInfo = 4;
struct DispositionInfo {
    BOOLEAN deleteFile;
};
using SetFileInformationByHandleFunction = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);

// Marks the open file for deletion when its last handle closes; false where
// the system cannot do that through a handle, or refuses.
bool MarkForDeletion(HANDLE file) {
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (!kernel32) return false;
    const auto setInformation = reinterpret_cast<SetFileInformationByHandleFunction>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "SetFileInformationByHandle")));
    if (!setInformation) return false;
    DispositionInfo disposition{TRUE};
    return setInformation(file, kFileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

}  // namespace

void list_files::DeleteIfEmpty(const std::string& fileName, const std::string& prefetchFolder) {
    const std::string name = NameInFolder(fileName, prefetchFolder);
    if (name.empty() || (!EndsWithTextAscii(name, ".spf") && !EndsWithTextAscii(name, ".pf"))) return;
    // A linked prefetch folder or list file would make the host delete
    // elsewhere with its own rights. The handle below checks the file again.
    if (IsReparsePointOrMissing(prefetchFolder.substr(0, prefetchFolder.size() - 1))) return;
    if (IsReparsePointOrMissing(fileName)) return;

    // No sharing for writers or deleters: while this handle is open nobody
    // can write the file, move another one over it or rename it, so the
    // file judged here is the one that goes when the handle closes.
    UniqueFileHandle file(::CreateFileA(fileName.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return;
    if (!HoldsNothing(file.Get())) return;
    pass_account::NoteEmptyListFileDeleted(fileName);
    // A dry run of a pass records the deletion instead.
    if (prereader_testing::DeletionReplaced(fileName)) return;
    MarkForDeletion(file.Get());
}
