// What a service pass's pace costs per file when nobody else reads the
// disk: the same folder entry read as a pass someone waits for (no pace)
// and as a service pass (each read timed and judged, each handle given the
// low I/O priority hint), in alternating rounds over files in the cache,
// and the hint call alone on an open handle.
//   pace_cost_bench.exe FOLDER [ROUNDS]
// FOLDER is an absolute path whose files are read (once beforehand, so that
// they are in the cache). Prints the median time of each kind of pass, the
// difference per file, and the hint's own cost per call.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "prereader/DarirAraDadadu.h"
#include "prereader/PassPace.h"
#include "rtl/FileSystem.h"
#include "rtl/Handles.h"
#include "rtl/StringList.h"

namespace {

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency{};
    ::QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double TimePass(const TSortedStringList& list, const std::string& folder, PassPriority priority) {
    LARGE_INTEGER start{}, end{};
    ::QueryPerformanceCounter(&start);
    {
        const PreReadPassScope share(LocalFixedDriveTest(), priority);
        PreReadImageFromPF(list, folder);
    }
    ::QueryPerformanceCounter(&end);
    return Seconds(start, end);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The files of folder, by their full paths.
std::vector<std::string> FilesOf(const std::string& folder) {
    TStringList listing;
    DirFileToList(folder, listing, "*.*", false, true, -1);
    std::vector<std::string> files;
    for (const std::string& line : listing) {
        const std::string path = line.substr(0, line.find('='));
        const DWORD attributes = ::GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            files.push_back(path);
    }
    return files;
}

// Seconds per file of opening and closing each file, with or without the hint.
double OpenClosePerFile(const std::vector<std::string>& files, const prereader::PassPace* pace) {
    LARGE_INTEGER start{}, end{};
    ::QueryPerformanceCounter(&start);
    for (const std::string& path : files) {
        UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (file && pace) pace->HintLowPriority(file.Get());
    }
    ::QueryPerformanceCounter(&end);
    return Seconds(start, end) / static_cast<double>(files.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pace_cost_bench FOLDER [ROUNDS]\n");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.back() != '\\') folder += '\\';
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    TSortedStringList list;
    list.Add(folder + "*");
    const std::vector<std::string> files = FilesOf(folder);
    if (files.empty()) {
        std::fprintf(stderr, "pace_cost_bench: no files in %s\n", folder.c_str());
        return 2;
    }

    TimePass(list, folder, ppWaitedFor);  // into the cache
    std::vector<double> waited, background, plain, hinted;
    const prereader::PassPace pace;
    for (int round = 0; round < rounds; ++round) {
        // Rotating order, so that neither kind always comes first.
        if (round % 2 == 0) {
            waited.push_back(TimePass(list, folder, ppWaitedFor));
            background.push_back(TimePass(list, folder, ppBackground));
        } else {
            background.push_back(TimePass(list, folder, ppBackground));
            waited.push_back(TimePass(list, folder, ppWaitedFor));
        }
        plain.push_back(OpenClosePerFile(files, nullptr));
        hinted.push_back(OpenClosePerFile(files, &pace));
    }
    const double perFile = 1e6 / static_cast<double>(files.size());
    std::printf("files=%zu rounds=%d\n", files.size(), rounds);
    std::printf("waited-for pass: %.4f s, service pass: %.4f s, ratio %.3f, %+.1f us a file\n",
                Median(waited), Median(background), Median(background) / Median(waited),
                (Median(background) - Median(waited)) * perFile);
    std::printf("open+close: %.1f us a file, with the hint: %.1f us a file (%+.1f us)\n", Median(plain) * 1e6,
                Median(hinted) * 1e6, (Median(hinted) - Median(plain)) * 1e6);
    return 0;
}
