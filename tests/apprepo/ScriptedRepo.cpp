// A repository library for the binding tests, built in several variants (all
// ten names, some names only, none). Its answers come from script.txt beside
// it and every call is written to calls.log beside it, so that a test sees
// what the client asked, in which buffers, and how often the library was
// attached.
//
// script.txt, UTF-8, one answer per line, fields separated by tabs:
//   GetAppRepoPIDList <result> <list>
//   QueryAppRepo <pid or *> <result> <version> <path> <info>
//   GetAppRepoExt <pid or *> <key or *> <result> <value>
//   Delay <entry point name> <milliseconds>   (the call sleeps that long first)
// The first matching line answers; with none the call returns 2 and writes
// nothing. The text *FILL* fills the whole buffer (kBufferChars) with 'F' and
// leaves no NUL. The texts are written even when the result is not 0.
//
// calls.log, UTF-8, one line per event: "attach", "detach", or the entry
// point's name with its text arguments and "clean" when every out-buffer it
// was handed held kBufferChars zero code units (else "dirty").
#include <windows.h>

#include <string>
#include <vector>

#include "apprepo/QXAppRepoApi.h"
#include "rtl/Handles.h"
#include "rtl/Text.h"

namespace {

using qxapprepo::kBufferChars;

HMODULE ownModule = nullptr;
CriticalSection lock;

std::wstring Beside(const wchar_t* name) {
    wchar_t path[MAX_PATH + 1] = {};
    ::GetModuleFileNameW(ownModule, path, MAX_PATH);
    std::wstring folder = path;
    folder.resize(folder.find_last_of(L'\\') + 1);
    return folder + name;
}

void Log(const std::wstring& line) {
    CriticalSectionLock hold(lock);
    UniqueFileHandle file(::CreateFileW(Beside(L"calls.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    const std::string bytes = WideToUtf8(line) + "\r\n";
    DWORD written = 0;
    ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::vector<std::vector<std::wstring>> ScriptLines() {
    std::vector<std::vector<std::wstring>> lines;
    UniqueFileHandle file(::CreateFileW(Beside(L"script.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return lines;
    std::string bytes(1 << 20, '\0');
    DWORD read = 0;
    ::ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    const std::wstring text = Utf8ToWide(bytes);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        std::vector<std::wstring> fields;
        std::size_t fieldStart = 0;
        for (;;) {
            const std::size_t tab = line.find(L'\t', fieldStart);
            fields.push_back(line.substr(fieldStart, tab - fieldStart));
            if (tab == std::wstring::npos) break;
            fieldStart = tab + 1;
        }
        lines.push_back(fields);
    }
    return lines;
}

// The script line for an entry point whose first keyCount fields after the
// name match keys (or are "*"), with at least extra fields after them.
const std::vector<std::wstring>* FindLine(const std::vector<std::vector<std::wstring>>& script,
                                          const wchar_t* name, const std::vector<std::wstring>& keys,
                                          std::size_t extra) {
    for (const auto& line : script) {
        if (line.size() < 1 + keys.size() + extra || line[0] != name) continue;
        bool matches = true;
        for (std::size_t i = 0; i < keys.size(); ++i)
            matches = matches && (line[1 + i] == L"*" || line[1 + i] == keys[i]);
        if (matches) return &line;
    }
    return nullptr;
}

// A repository that is slow to answer: the call first sleeps for as long as
// a "Delay" line names for it.
void DelayIfScripted(const std::vector<std::vector<std::wstring>>& script, const wchar_t* name) {
    if (const auto* line = FindLine(script, L"Delay", {name}, 1))
        ::Sleep(static_cast<DWORD>(_wtoi((*line)[2].c_str())));
}

bool Clean(wchar_t** buffer) {
    for (std::size_t i = 0; i < kBufferChars; ++i)
        if ((*buffer)[i] != L'\0') return false;
    return true;
}

void Write(wchar_t** buffer, const std::wstring& text) {
    if (text == L"*FILL*") {
        for (std::size_t i = 0; i < kBufferChars; ++i) (*buffer)[i] = L'F';
        return;
    }
    const std::size_t count = text.size() < kBufferChars - 1 ? text.size() : kBufferChars - 1;
    for (std::size_t i = 0; i < count; ++i) (*buffer)[i] = text[i];
    (*buffer)[count] = L'\0';
}

const wchar_t* CleanWord(bool clean) {
    return clean ? L" clean" : L" dirty";
}

}  // namespace

extern "C" {

int WINAPI GetAppRepoPIDList(wchar_t** list) {
    Log(std::wstring(L"GetAppRepoPIDList") + CleanWord(Clean(list)));
    const auto script = ScriptLines();
    DelayIfScripted(script, L"GetAppRepoPIDList");
    const auto* line = FindLine(script, L"GetAppRepoPIDList", {}, 2);
    if (!line) return 2;
    Write(list, (*line)[2]);
    return _wtoi((*line)[1].c_str());
}

int WINAPI QueryAppRepo(const wchar_t* pid, wchar_t** version, wchar_t** path, wchar_t** info) {
    const bool clean = Clean(version) && Clean(path) && Clean(info) && *version != *path && *path != *info;
    Log(std::wstring(L"QueryAppRepo ") + pid + CleanWord(clean));
    const auto script = ScriptLines();
    DelayIfScripted(script, L"QueryAppRepo");
    const auto* line = FindLine(script, L"QueryAppRepo", {pid}, 4);
    if (!line) return 2;
    Write(version, (*line)[3]);
    Write(path, (*line)[4]);
    Write(info, (*line)[5]);
    return _wtoi((*line)[2].c_str());
}

int WINAPI GetAppRepoExt(const wchar_t* pid, const wchar_t* key, wchar_t** value) {
    Log(std::wstring(L"GetAppRepoExt ") + pid + L" " + key + CleanWord(Clean(value)));
    const auto script = ScriptLines();
    DelayIfScripted(script, L"GetAppRepoExt");
    const auto* line = FindLine(script, L"GetAppRepoExt", {pid, key}, 2);
    if (!line) return 2;
    Write(value, (*line)[4]);
    return _wtoi((*line)[3].c_str());
}

// The calls the client never makes: logged, so that a test would see one.
int WINAPI InstallAppToRepo(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*) {
    Log(L"InstallAppToRepo");
    return 0;
}
int WINAPI UpdateAppRepo(const wchar_t*, const wchar_t*, const wchar_t*, const wchar_t*) {
    Log(L"UpdateAppRepo");
    return 0;
}
int WINAPI DeleteAppRepo(const wchar_t*) {
    Log(L"DeleteAppRepo");
    return 0;
}
int WINAPI SetAppRepoExt(const wchar_t*, const wchar_t*, const wchar_t*) {
    Log(L"SetAppRepoExt");
    return 0;
}
int WINAPI GetAppRepoExtA(const wchar_t*, int, wchar_t**, wchar_t**) {
    Log(L"GetAppRepoExtA");
    return 0;
}
int WINAPI GetAppRepoExtCount(const wchar_t*, int*) {
    Log(L"GetAppRepoExtCount");
    return 0;
}
int WINAPI DeleteAppRepoExt(const wchar_t*, const wchar_t*) {
    Log(L"DeleteAppRepoExt");
    return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        ::DisableThreadLibraryCalls(instance);
        ownModule = instance;
        Log(L"attach");
    } else if (reason == DLL_PROCESS_DETACH) {
        Log(L"detach");
    }
    return TRUE;
}

}  // extern "C"

// The definitions are the signatures the client binds to.
static_assert(
    qxapprepo::kDefinesAll<decltype(&InstallAppToRepo), decltype(&UpdateAppRepo), decltype(&DeleteAppRepo),
                           decltype(&QueryAppRepo), decltype(&GetAppRepoPIDList), decltype(&SetAppRepoExt),
                           decltype(&GetAppRepoExt), decltype(&GetAppRepoExtA), decltype(&GetAppRepoExtCount),
                           decltype(&DeleteAppRepoExt)>);
