// The least Win32 work that brings a list of files into the cache, the mark a
// prefetch pass is held against: each file is opened as the pre-reader opens
// it (GENERIC_READ, every share mode, OPEN_EXISTING, the sequential-scan
// hint), asked its type as the pre-reader asks it (a pipe or a device must
// never be read), and read to its end in 1 MiB chunks into one buffer reused
// for every file. Three variants show what the platform makes of the choices
// around it: without the hint, with a fresh buffer for every file, and
// without the type query.
//
// The type query is part of the mark because of what it does under Wine:
// GetFileType reads the first bytes of the file, and that small read at
// offset 0 sets the Linux readahead going before the first 1 MiB read, which
// from a cold cache makes the whole file arrive in little more than half the
// time. A loop without it is not the least work for this job on this
// platform; it measures the kernel's readahead, not the pre-reader.
//   read_loop_bench.exe LIST [--no-hint] [--fresh-buffer] [--no-file-type]
// LIST holds one path per line. Prints the files and bytes read, and the
// seconds the loop took inside the process (start-up and exit left out), to
// set beside a host's own figure for MainPrefetch.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ListFile.h"
#include "rtl/Handles.h"

namespace {

constexpr DWORD kChunk = 1048576;  // the pre-reader's chunk

struct Totals {
    unsigned files = 0;
    unsigned failed = 0;
    std::uint64_t bytes = 0;
};

void ReadToEnd(const std::string& path, DWORD flags, bool askType, VirtualBuffer& buffer, Totals& totals) {
    UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, flags, nullptr));
    if (!file) {
        ++totals.failed;
        return;
    }
    if (askType && ::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        ++totals.failed;
        return;
    }
    ++totals.files;
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer.Data(), kChunk, &read, nullptr) && read != 0) totals.bytes += read;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: read_loop_bench LIST [--no-hint] [--fresh-buffer] [--no-file-type]\n");
        return 2;
    }
    DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN;
    bool freshBuffer = false;
    bool askType = true;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-file-type") == 0) askType = false;
        if (std::strcmp(argv[i], "--no-hint") == 0) flags = 0;
        if (std::strcmp(argv[i], "--fresh-buffer") == 0) freshBuffer = true;
    }

    const std::vector<std::string> paths = LoadPathList(argv[1]);
    LARGE_INTEGER start{}, end{}, frequency{};
    ::QueryPerformanceCounter(&start);
    Totals totals;
    VirtualBuffer shared(kChunk);
    for (const std::string& path : paths) {
        if (!freshBuffer) {
            ReadToEnd(path, flags, askType, shared, totals);
            continue;
        }
        VirtualBuffer own(kChunk);
        ReadToEnd(path, flags, askType, own, totals);
    }
    ::QueryPerformanceCounter(&end);
    ::QueryPerformanceFrequency(&frequency);
    std::printf("files=%u failed=%u bytes=%llu elapsed=%.3f\n", totals.files, totals.failed,
                static_cast<unsigned long long>(totals.bytes),
                static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
    return totals.failed == 0 ? 0 : 1;
}
