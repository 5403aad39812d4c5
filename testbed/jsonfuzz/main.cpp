// jsonfuzz: mutation fuzzing of the JSON library.
//   jsonfuzz run N SEED FAILURE-FOLDER TEST-FOLDER REGRESSION-FOLDER [HANG-SECONDS]
// The supervisor starts this program again in its worker, check and minimise
// modes, which take the name of the shared page first.
#include <windows.h>

#include <shellapi.h>  // CommandLineToArgvW, after windows.h

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Supervisor.h"
#include "Worker.h"
#include "rtl/Exceptions.h"

namespace {

std::vector<std::wstring> Arguments() {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::wstring> arguments(words, words + count);
    ::LocalFree(words);
    return arguments;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: jsonfuzz run N SEED FAILURE-FOLDER TEST-FOLDER REGRESSION-FOLDER [HANG-SECONDS]\n");
    return 2;
}

int Dispatch(const std::vector<std::wstring>& args) {
    if (args.size() < 3) return Usage();
    const std::wstring& mode = args[1];
    if (mode == L"run" && args.size() >= 7) {
        jsonfuzz::FuzzSettings settings;
        settings.inputs = std::stoll(args[2]);
        settings.seed = std::stoull(args[3]);
        settings.failureFolder = args[4];
        settings.testFolder = args[5];
        settings.regressionFolder = args[6];
        if (args.size() >= 8) settings.hangSeconds = std::stoi(args[7]);
        return jsonfuzz::RunFuzz(settings);
    }
    if (mode == L"worker" && args.size() >= 9) {
        jsonfuzz::WorkerSettings settings;
        settings.mappingName = args[2];
        settings.seed = std::stoull(args[3]);
        settings.start = std::stoll(args[4]);
        settings.end = std::stoll(args[5]);
        settings.failureFolder = args[6];
        settings.testFolder = args[7];
        settings.regressionFolder = args[8];
        return jsonfuzz::RunWorker(settings);
    }
    if (mode == L"check") return jsonfuzz::RunCheck(args[2]);
    if (mode == L"minimise") return jsonfuzz::RunMinimise(args[2]);
    return Usage();
}

}  // namespace

int main() {
    try {
        return Dispatch(Arguments());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "jsonfuzz: %s\n", error.what());
        return 2;
    }
}
