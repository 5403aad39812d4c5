// Loading and binding the repository library, and the three calls the pass
// makes of it.
#include "apprepo/UQXAppRepoMeths.h"

#include <memory>
#include <utility>

#include "rtl/FileSystem.h"
#include "rtl/Once.h"
#include "rtl/Text.h"

namespace {

const wchar_t kLibraryFolderRelative[] = L"\\Talwick\\KDEnvUpdate\\";
const wchar_t kLibraryName[] = L"QXAppRepo.dll";

using qxapprepo::AnswerBuffer;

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

TQXAppRepoMethods::TQXAppRepoMethods() {
    const std::string variable = SystemDriveVariable();
    const std::wstring drive = AnsiToWide(variable);
    libraryFolder_ = drive + kLibraryFolderRelative;
    libraryPath_ = drive + kLibraryFolderRelative + kLibraryName;
    // Without a SYSTEMDRIVE that names a drive the path would be relative to
    // the host's current drive or folder: the repository is then unavailable.
    if (IsUsableSystemDrive(variable)) Bind();
}

TQXAppRepoMethods::~TQXAppRepoMethods() = default;

void TQXAppRepoMethods::Bind() {
    library_.Reset(LoadRepositoryLibrary(libraryPath_));
    if (!library_) return;
    for (int entry = 0; entry < kEntryPointCount; ++entry)
        entryPoints_[entry] =
            ::GetProcAddress(library_.Get(), EntryPointName(static_cast<EntryPoint>(entry)));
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
    const auto getList = EntryPointFunction<epGetAppRepoPIDList>();
    if (!loaded_ || !getList) return L"[]";
    AnswerBuffer list;
    if (getList(list.Argument()) != 0) return L"[]";
    return PIDListJson(list.Text());
}

std::wstring TQXAppRepoMethods::GetAppRecord(const std::wstring& pid) {
    const auto query = EntryPointFunction<epQueryAppRepo>();
    if (!loaded_ || !query) return std::wstring();
    AnswerBuffer version, path, info;
    if (query(pid.c_str(), version.Argument(), path.Argument(), info.Argument()) != 0) return std::wstring();
    return AppRecordJson(pid, version.Text(), path.Text(), info.Text());
}

std::wstring TQXAppExt::GetExtValue(const std::wstring& pid, const std::wstring& key) {
    const auto getExt = owner_.EntryPointFunction<TQXAppRepoMethods::epGetAppRepoExt>();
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
