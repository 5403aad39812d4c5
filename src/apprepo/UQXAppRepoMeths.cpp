// Loading and binding the repository library, and the three calls the pass
// makes of it. Every answer arrives in a buffer that the caller allocates,
// zero-fills and frees; the library is handed the address of the variable
// that holds the buffer.
#include "apprepo/UQXAppRepoMeths.h"

#include <cwchar>
#include <memory>
#include <utility>
#include <vector>

#include "rtl/FileSystem.h"
#include "rtl/Once.h"
#include "rtl/Text.h"

namespace {

const wchar_t kLibraryFolderRelative[] = L"\\Talwick\\KDEnvUpdate\\";
const wchar_t kLibraryName[] = L"QXAppRepo.dll";

// 20480 bytes: the answer and its terminator. The library is told nothing of
// the size; it is part of the contract with it.
constexpr std::size_t kAnswerChars = 10240;

using QueryAppRepoFunction = int(WINAPI*)(const wchar_t* pid, wchar_t** version, wchar_t** path,
                                          wchar_t** info);
using GetAppRepoPIDListFunction = int(WINAPI*)(wchar_t** list);
using GetAppRepoExtFunction = int(WINAPI*)(const wchar_t* pid, const wchar_t* key, wchar_t** value);

// An entry point as the function it is; void (*)() is the type every function
// pointer may pass through.
template <typename Function>
Function EntryAs(FARPROC address) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// One zero-filled answer buffer, freed when it goes out of scope.
class AnswerBuffer {
public:
    AnswerBuffer() : chars_(kAnswerChars, L'\0'), address_(chars_.data()) {}
    // What the library is handed: the address of the variable that holds the buffer.
    wchar_t** Argument() { return &address_; }
    // The text up to the first NUL, but never beyond the buffer: a library
    // may fill all of it without a terminator.
    std::wstring Text() const { return std::wstring(chars_.data(), ::wcsnlen(chars_.data(), kAnswerChars)); }

private:
    std::vector<wchar_t> chars_;
    wchar_t* address_;
};

std::wstring SystemDrive() {
    return AnsiToWide(SystemDriveVariable());
}

// The standard safe form of loading a library by its full path: its own
// imports come from its folder and the system folders only, never from the
// host's current folder or PATH, where anyone might have put a library of
// that name. Systems without these search flags refuse them with
// ERROR_INVALID_PARAMETER (so does a path that is not fully qualified) and
// load it the old way.
HMODULE LoadRepositoryLibrary(const std::wstring& path) {
    HMODULE library = ::LoadLibraryExW(path.c_str(), nullptr,
                                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!library && ::GetLastError() == ERROR_INVALID_PARAMETER) library = ::LoadLibraryW(path.c_str());
    return library;
}

// A plain pointer, not a static owner: the runtime's destructors would free
// the repository library as the process ends, where Finalize leaves it mapped.
TQXAppRepoMethods* processMethods = nullptr;
OnceFlag processMethodsCreated;

}  // namespace

const char* TQXAppRepoMethods::EntryPointName(EntryPoint entry) {
    static const char* const kNames[kEntryPointCount] = {
        "InstallAppToRepo", "UpdateAppRepo", "DeleteAppRepo",  "QueryAppRepo",       "GetAppRepoPIDList",
        "SetAppRepoExt",    "GetAppRepoExt", "GetAppRepoExtA", "GetAppRepoExtCount", "DeleteAppRepoExt"};
    return kNames[entry];
}

TQXAppRepoMethods::TQXAppRepoMethods() {
    const std::wstring drive = SystemDrive();
    libraryFolder_ = drive + kLibraryFolderRelative;
    libraryPath_ = drive + kLibraryFolderRelative + kLibraryName;
    Bind();
}

TQXAppRepoMethods::~TQXAppRepoMethods() = default;

void TQXAppRepoMethods::Bind() {
    library_.Reset(LoadRepositoryLibrary(libraryPath_));
    if (!library_) return;
    for (int entry = 0; entry < kEntryPointCount; ++entry)
        entryPoints_[entry] = ::GetProcAddress(library_.Get(), EntryPointName(static_cast<EntryPoint>(entry)));
    // A library without some of the names still counts: the queries that
    // need a missing one give their empty result.
    loaded_ = true;
}

void TQXAppRepoMethods::AbandonLibrary() {
    loaded_ = false;
    for (FARPROC& entry : entryPoints_) entry = nullptr;
    library_.Release();  // left mapped on purpose: see the header
}

std::wstring TQXAppRepoMethods::GetPIDList() {
    const auto getList = EntryAs<GetAppRepoPIDListFunction>(entryPoints_[epGetAppRepoPIDList]);
    if (!loaded_ || !getList) return L"[]";
    AnswerBuffer list;
    if (getList(list.Argument()) != 0) return L"[]";
    return PIDListJson(list.Text());
}

std::wstring TQXAppRepoMethods::GetAppRecord(const std::wstring& pid) {
    const auto query = EntryAs<QueryAppRepoFunction>(entryPoints_[epQueryAppRepo]);
    if (!loaded_ || !query) return std::wstring();
    AnswerBuffer version, path, info;
    if (query(pid.c_str(), version.Argument(), path.Argument(), info.Argument()) != 0) return std::wstring();
    return AppRecordJson(pid, version.Text(), path.Text(), info.Text());
}

std::wstring TQXAppExt::GetExtValue(const std::wstring& pid, const std::wstring& key) {
    const auto getExt =
        EntryAs<GetAppRepoExtFunction>(owner_.EntryPointAddress(TQXAppRepoMethods::epGetAppRepoExt));
    if (!owner_.IsAvailable() || !getExt) return std::wstring();
    AnswerBuffer value;
    if (getExt(pid.c_str(), key.c_str(), value.Argument()) != 0) return std::wstring();
    return value.Text();
}

TQXAppRepoMethods& AppRepoMethods() {
    // Created exactly once: the first pass may start on two worker threads at
    // the same moment, and a second object would load the library a second
    // time and never free it. The others wait the few milliseconds that
    // loading takes.
    processMethodsCreated.Call([] { processMethods = new TQXAppRepoMethods(); });
    return *processMethods;
}

namespace UQXAppRepoMeths {

void Finalize(bool processTerminating) {
    std::unique_ptr<TQXAppRepoMethods> methods(std::exchange(processMethods, nullptr));
    if (methods && processTerminating) methods->AbandonLibrary();
    methods.reset();
    processMethodsCreated.Reset();
}

}  // namespace UQXAppRepoMeths
