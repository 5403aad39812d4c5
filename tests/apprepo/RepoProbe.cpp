// A child process for the binding tests: it runs the repository client of
// this system, with the SYSTEMDRIVE its parent gave it (see
// testsupport::AdoptTestSystemDrive), through a list of
// operations on its command line and prints one line per answer (UTF-8,
// LF line ends):
//   available            available=<0|1>
//   paths                folder=<library folder> and path=<library path>
//   pidlist              pidlist=<GetPIDList>
//   record PID           record=<GetAppRecord(PID)>
//   ext PID KEY          ext=<AppExt().GetExtValue(PID, KEY)>
//   same                 same=<1 when two calls of AppRepoMethods give one object>
//   race N               N threads make the first calls of AppRepoMethods and
//                        AppExt at once: objects=<distinct> exts=<distinct>
//   finalize             unloads the unit as the library's unload does:
//                        mapped=<1 when the repository library is still mapped>
//   finalize-ending      the same for a process that is ending
//   hammer N M           N threads each ask for the ID list, the record of
//                        every listed ID and its DarirAraDadadu value M times:
//                        consistent=<1 when every thread saw the first answers>
//   copy FROM TO         copied=<0|1>
//   cd FOLDER            makes FOLDER the current folder (prints nothing)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apprepo/UQXAppRepoMeths.h"
#include "rtl/Handles.h"
#include "rtl/Text.h"
#include "support/TestSupport.h"

namespace {

void Print(const std::string& name, const std::wstring& value) {
    const std::string line = name + "=" + WideToUtf8(value) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void Race(int threads) {
    UniqueEventHandle start(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::vector<TQXAppRepoMethods*> methods(threads);
    std::vector<TQXAppExt*> exts(threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            ::WaitForSingleObject(start.Get(), INFINITE);
            methods[i] = &AppRepoMethods();
            exts[i] = &methods[i]->AppExt();
        });
    }
    ::SetEvent(start.Get());
    for (auto& worker : workers) worker.join();
    Print("objects", std::to_wstring(std::set<TQXAppRepoMethods*>(methods.begin(), methods.end()).size()));
    Print("exts", std::to_wstring(std::set<TQXAppExt*>(exts.begin(), exts.end()).size()));
}

std::wstring Snapshot() {
    TQXAppRepoMethods& methods = AppRepoMethods();
    std::wstring answers = methods.GetPIDList();
    // The IDs of the list, read back without the JSON library: the IDs of
    // these tests hold no escapes.
    const std::wstring list = answers;
    for (std::size_t open = list.find(L'"'); open != std::wstring::npos;) {
        const std::size_t close = list.find(L'"', open + 1);
        const std::wstring pid = list.substr(open + 1, close - open - 1);
        answers +=
            L"|" + methods.GetAppRecord(pid) + L"|" + methods.AppExt().GetExtValue(pid, L"DarirAraDadadu");
        open = list.find(L'"', close + 1);
    }
    return answers;
}

void Hammer(int threads, int rounds) {
    const std::wstring expected = Snapshot();
    std::vector<int> consistent(threads, 1);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            for (int round = 0; round < rounds; ++round)
                if (Snapshot() != expected) consistent[i] = 0;
        });
    }
    for (auto& worker : workers) worker.join();
    bool all = true;
    for (int value : consistent) all = all && value == 1;
    Print("consistent", all ? L"1" : L"0");
}

}  // namespace

int main() {
    testsupport::AdoptTestSystemDrive();
    _setmode(_fileno(stdout), _O_BINARY);
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> args(arguments + 1, arguments + count);
    ::LocalFree(arguments);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::wstring& op = args[i];
        const auto next = [&]() -> std::wstring { return ++i < args.size() ? args[i] : std::wstring(); };
        if (op == L"available") {
            Print("available", AppRepoMethods().IsAvailable() ? L"1" : L"0");
        } else if (op == L"paths") {
            Print("folder", AppRepoMethods().LibraryFolder());
            Print("path", AppRepoMethods().LibraryPath());
        } else if (op == L"pidlist") {
            Print("pidlist", AppRepoMethods().GetPIDList());
        } else if (op == L"record") {
            const std::wstring pid = next();
            Print("record", AppRepoMethods().GetAppRecord(pid));
        } else if (op == L"ext") {
            const std::wstring pid = next();
            const std::wstring key = next();
            Print("ext", AppRepoMethods().AppExt().GetExtValue(pid, key));
        } else if (op == L"same") {
            Print("same", &AppRepoMethods() == &AppRepoMethods() ? L"1" : L"0");
        } else if (op == L"race") {
            Race(_wtoi(next().c_str()));
        } else if (op == L"finalize") {
            const std::wstring path = AppRepoMethods().LibraryPath();
            UQXAppRepoMeths::Finalize(false);
            Print("mapped", ::GetModuleHandleW(path.c_str()) ? L"1" : L"0");
        } else if (op == L"finalize-ending") {
            const std::wstring path = AppRepoMethods().LibraryPath();
            UQXAppRepoMeths::Finalize(true);
            Print("mapped", ::GetModuleHandleW(path.c_str()) ? L"1" : L"0");
        } else if (op == L"hammer") {
            const int threads = _wtoi(next().c_str());
            Hammer(threads, _wtoi(next().c_str()));
        } else if (op == L"copy") {
            const std::wstring from = next();
            const std::wstring to = next();
            Print("copied", ::CopyFileW(from.c_str(), to.c_str(), FALSE) ? L"1" : L"0");
        } else if (op == L"cd") {
            ::SetCurrentDirectoryW(next().c_str());
        } else {
            std::fprintf(stderr, "unknown operation %s\n", WideToUtf8(op).c_str());
            return 2;
        }
    }
    std::fflush(stdout);
    return 0;
}
