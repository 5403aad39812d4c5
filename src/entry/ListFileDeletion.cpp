// The deletion of empty list files, decided on handles. The prefetch folder
// is opened first, as itself (not what a link in its place leads to) and
// without delete sharing, so that while it is held nobody can rename or
// remove it and put a link under its name. The file is opened by its path
// and then placed by its handle: it must lie directly in the held folder,
// which must be the folder the product names. Only then is it marked, and
// it goes when its handle closes, before the folder's.
#include "entry/ListFileDeletion.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>
#include <vector>

#include "prereader/PreReadTesting.h"
#include "rtl/FileNames.h"
#include "rtl/Handles.h"
#include "rtl/NtFileCalls.h"
#include "rtl/Text.h"

namespace {

using list_files::DeletionOutcome;
using pass_account::EmptyListVerdict;

std::atomic<list_files_testing::BeforeFileOpen> beforeFileOpen{nullptr};
std::atomic<bool> vistaCallsIgnored{false};

// Far above any list that is only NUL bytes by accident; a bigger one is
// kept rather than read to the end.
constexpr DWORD kMostBytesChecked = 16u << 20;
constexpr DWORD kCheckChunk = 64u << 10;

bool EndsWithTextAscii(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && SameTextAscii(text.substr(text.size() - tail.size()), tail);
}

bool SameTextWide(std::wstring_view a, std::wstring_view b) {
    return ::CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                            static_cast<int>(b.size())) == CSTR_EQUAL;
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

// --- Where a handle lies ----------------------------------------------------

// GetFinalPathNameByHandleW (Vista and later), looked up at run time.
using GetFinalPathNameByHandleFunction = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
constexpr DWORD kFileNameNormalized = 0x0;
constexpr DWORD kVolumeNameNone = 0x4;

// NtQueryInformationFile's FileNameInformation, present on every system:
// the path on the volume that the object was reached by once every link on
// the way was followed.
constexpr int kFileNameInformation = 9;

template <typename Function>
Function SystemFunction(const wchar_t* module, const char* name) {
    const HMODULE loaded = ::GetModuleHandleW(module);
    if (!loaded) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(loaded, name)));
}

std::optional<std::wstring> FinalPathOnVolume(HANDLE handle, GetFinalPathNameByHandleFunction finalPath) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = finalPath(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                       kFileNameNormalized | kVolumeNameNone);
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
    return std::nullopt;
}

std::optional<std::wstring> NameOnVolume(HANDLE handle) {
    const auto query = SystemFunction<NtQueryInformationFileFunction>(L"ntdll.dll", "NtQueryInformationFile");
    if (!query) return std::nullopt;
    // A length in bytes and the name: 64 KiB holds the longest path there is.
    std::vector<ULONG> buffer(1 + 32768 / 2 + 1);
    IoStatusBlock status{};
    if (query(handle, &status, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(ULONG)),
              kFileNameInformation) < 0)
        return std::nullopt;
    const ULONG bytes = buffer[0];
    if (bytes > (buffer.size() - 1) * sizeof(ULONG)) return std::nullopt;
    return std::wstring(reinterpret_cast<const wchar_t*>(buffer.data() + 1), bytes / sizeof(wchar_t));
}

// The path on its volume, without the drive ("\Prod\QXPrefetch"), of the
// object behind handle: normalized where the system can, else as reached.
std::optional<std::wstring> PathOnVolume(HANDLE handle) {
    if (!vistaCallsIgnored.load(std::memory_order_relaxed))
        if (const auto finalPath = SystemFunction<GetFinalPathNameByHandleFunction>(
                L"kernel32.dll", "GetFinalPathNameByHandleW"))
            return FinalPathOnVolume(handle, finalPath);
    return NameOnVolume(handle);
}

// True when the held folder is the prefetch folder as the product names it:
// on the volume of its drive, at its path in either spelling (as given, or
// with long names, which a normalized path has).
bool IsExpectedFolder(const BY_HANDLE_FILE_INFORMATION& folder, const std::wstring& folderPath,
                      const std::string& prefetchFolder) {
    std::wstring expected = FileApiToWide(prefetchFolder);
    if (expected.size() < 4 || expected[1] != L':' || expected[2] != L'\\') return false;
    if (expected.back() == L'\\') expected.pop_back();
    DWORD serial = 0;
    const wchar_t root[] = {expected[0], L':', L'\\', L'\0'};
    if (!::GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0) ||
        serial != folder.dwVolumeSerialNumber)
        return false;
    if (SameTextWide(folderPath, std::wstring_view(expected).substr(2))) return true;
    std::vector<wchar_t> longName(expected.size() + MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length =
            ::GetLongPathNameW(expected.c_str(), longName.data(), static_cast<DWORD>(longName.size()));
        if (length == 0) return false;
        if (length < longName.size())
            return length > 2 && SameTextWide(folderPath, std::wstring_view(longName.data() + 2, length - 2));
        longName.resize(length + 1);
    }
    return false;
}

// True when filePath names an entry directly in folderPath.
bool LiesDirectlyIn(const std::wstring& filePath, const std::wstring& folderPath) {
    if (filePath.size() <= folderPath.size() + 1 || filePath[folderPath.size()] != L'\\') return false;
    if (filePath.find(L'\\', folderPath.size() + 1) != std::wstring::npos) return false;
    return SameTextWide(std::wstring_view(filePath).substr(0, folderPath.size()), folderPath);
}

// --- What the file holds -----------------------------------------------------

// On the open handle: a plain disk file with one name, of at most
// kMostBytesChecked bytes, all of them NUL.
bool HoldsNothing(HANDLE file, const BY_HANDLE_FILE_INFORMATION& information) {
    if (::GetFileType(file) != FILE_TYPE_DISK) return false;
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

// --- The deletion --------------------------------------------------------------

// FileDispositionInfo of SetFileInformationByHandle (Vista and later),
// spelled here because the XP-level headers leave it out.
constexpr int kFileDispositionInfo = 4;
struct DispositionInfo {
    BOOLEAN deleteFile;
};
using SetFileInformationByHandleFunction = BOOL(WINAPI*)(HANDLE, int, void*, DWORD);

// The same mark one level down, for systems before Vista: ntdll's
// FileDispositionInformation class takes the same one-byte record.
constexpr int kFileDispositionInformation = 13;
using RtlNtStatusToDosErrorFunction = ULONG(WINAPI*)(LONG);

DWORD SetDeletionMarkBelowVista(HANDLE file, DispositionInfo& disposition) {
    const auto setInformation =
        SystemFunction<NtSetInformationFileFunction>(L"ntdll.dll", "NtSetInformationFile");
    if (!setInformation) return ERROR_CALL_NOT_IMPLEMENTED;
    IoStatusBlock status{};
    const LONG result =
        setInformation(file, &status, &disposition, sizeof disposition, kFileDispositionInformation);
    if (result >= 0) return 0;
    const auto toError = SystemFunction<RtlNtStatusToDosErrorFunction>(L"ntdll.dll", "RtlNtStatusToDosError");
    const DWORD error = toError ? toError(result) : 0;
    return error != 0 ? error : ERROR_ACCESS_DENIED;
}

// Marks the open file for deletion when its last handle closes (or, with
// mark false, takes the mark back); the system's error where it refuses (a
// read-only file).
DWORD SetDeletionMark(HANDLE file, bool mark) {
    DispositionInfo disposition{static_cast<BOOLEAN>(mark ? TRUE : FALSE)};
    const auto setInformation =
        vistaCallsIgnored.load(std::memory_order_relaxed)
            ? nullptr
            : SystemFunction<SetFileInformationByHandleFunction>(L"kernel32.dll", "SetFileInformationByHandle");
    if (!setInformation) return SetDeletionMarkBelowVista(file, disposition);
    if (setInformation(file, kFileDispositionInfo, &disposition, sizeof disposition)) return 0;
    const DWORD error = ::GetLastError();
    return error != 0 ? error : ERROR_ACCESS_DENIED;
}

DeletionOutcome Kept(EmptyListVerdict verdict, DWORD error = 0) {
    return {verdict, error};
}

}  // namespace

namespace list_files_testing {

void SetBeforeFileOpen(BeforeFileOpen hook) {
    beforeFileOpen.store(hook);
}

void SetVistaCallsIgnored(bool ignored) {
    vistaCallsIgnored.store(ignored);
}

}  // namespace list_files_testing

DeletionOutcome list_files::DeleteIfEmpty(const std::string& fileName, const std::string& prefetchFolder) {
    const std::string name = NameInFolder(fileName, prefetchFolder);
    if (name.empty() || (!EndsWithTextAscii(name, ".spf") && !EndsWithTextAscii(name, ".pf")))
        return Kept(pass_account::evNotOwn);

    // The folder itself, a link in its place not followed. Sharing reading
    // and writing keeps the product's own updates going; without delete
    // sharing it cannot be renamed or removed while we decide.
    const std::string folderName = prefetchFolder.substr(0, prefetchFolder.size() - 1);
    const UniqueFileHandle folder(
        ::CreateFileA(folderName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) return Kept(pass_account::evCannotOpen, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION folderInformation{};
    if (!::GetFileInformationByHandle(folder.Get(), &folderInformation))
        return Kept(pass_account::evCannotOpen, ::GetLastError());
    if ((folderInformation.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (folderInformation.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return Kept(pass_account::evLinked);
    const std::optional<std::wstring> folderPath = PathOnVolume(folder.Get());
    if (!folderPath || !IsExpectedFolder(folderInformation, *folderPath, prefetchFolder))
        return Kept(pass_account::evLinked);

    if (const auto hook = beforeFileOpen.load(std::memory_order_acquire)) hook(fileName);

    // No sharing for writers or deleters: while this handle is open nobody
    // can write the file, move another one over it or rename it, so the
    // file judged here is the one that goes when the handle closes.
    UniqueFileHandle file(::CreateFileA(fileName.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return Kept(pass_account::evCannotOpen, ::GetLastError());
    // The path led where it says only if the file lies in the folder held.
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(file.Get(), &information))
        return Kept(pass_account::evCannotOpen, ::GetLastError());
    const std::optional<std::wstring> filePath = PathOnVolume(file.Get());
    if (information.dwVolumeSerialNumber != folderInformation.dwVolumeSerialNumber || !filePath ||
        !LiesDirectlyIn(*filePath, *folderPath))
        return Kept(pass_account::evLinked);
    if (!HoldsNothing(file.Get(), information)) return Kept(pass_account::evChanged);

    if (const DWORD refused = SetDeletionMark(file.Get(), true))
        return Kept(pass_account::evCannotMark, refused);
    // A dry run of a pass asks the whole question and takes the answer back.
    // Should the system refuse to take it back, the file goes as in a pass.
    if (prereader_testing::DeletionsOnlyTried()) SetDeletionMark(file.Get(), false);
    file.Reset();  // the file goes now, while its folder is still held
    return {pass_account::evDeleted, 0};
}
