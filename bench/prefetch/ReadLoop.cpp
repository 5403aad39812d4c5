// The least Win32 work that brings a list of files into the cache, the mark a
// prefetch pass is held against: each file is opened as the pre-reader opens
// it (GENERIC_READ, every share mode, OPEN_EXISTING, the sequential-scan
// hint) and read to its end in 1 MiB chunks into one buffer reused for every
// file. Two variants show what the platform makes of the choices around it:
// without the hint, and with a fresh buffer for every file.
//   read_loop_bench.exe LIST [--no-hint] [--fresh-buffer]
// LIST holds one path per line. Prints the files and bytes read.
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

void ReadToEnd(const std::string& path, DWORD flags, VirtualBuffer& buffer, Totals& totals) {
    UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, flags, nullptr));
    if (!file) {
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
        std::fprintf(stderr, "usage: read_loop_bench LIST [--no-hint] [--fresh-buffer]\n");
        return 2;
    }
    DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN;
    bool freshBuffer = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-hint") == 0) flags = 0;
        if (std::strcmp(argv[i], "--fresh-buffer") == 0) freshBuffer = true;
    }

    Totals totals;
    VirtualBuffer shared(kChunk);
    for (const std::string& path : LoadPathList(argv[1])) {
        if (!freshBuffer) {
            ReadToEnd(path, flags, shared, totals);
            continue;
        }
        VirtualBuffer own(kChunk);
        ReadToEnd(path, flags, own, totals);
    }
    std::printf("files=%u failed=%u bytes=%llu\n", totals.files, totals.failed,
                static_cast<unsigned long long>(totals.bytes));
    return totals.failed == 0 ? 0 : 1;
}
