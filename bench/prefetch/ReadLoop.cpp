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
//                            [--identity by-handle|internal|id-info|volume]
//                            [--threads N [--find-first | --walk FOLDER]]
// --threads N reads the list on N threads at once, each taking the next
// file not yet taken, each with its own buffer: the least Win32 work that
// keeps N reads in flight, the mark for a pass that reads ahead on a disk
// that serves several requests at once. Under Wine every open and listing
// goes through the one server, so a pass that must find its files first is
// held against the same finding feeding the readers as it goes:
// --find-first asks each line's attributes first, as a list of file entries
// needs (GetFileAttributesExA), and --walk FOLDER lists FOLDER's tree
// (FindFirstFileA, depth first) instead of taking LIST's lines, as a folder
// entry does; LIST is then not read.
// --identity asks each open file one more question, the candidates for
// telling a file reached again by another name: GetFileInformationByHandle,
// NtQueryInformationFile with FileInternalInformation (the file index) or
// FileIdInformation (volume serial and 128-bit id, Windows 8 and later), or
// NtQueryVolumeInformationFile with FileFsVolumeInformation (the serial).
// LIST holds one path per line. Prints the files and bytes read, and the
// seconds the loop took inside the process (start-up and exit left out), to
// set beside a host's own figure for MainPrefetch.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ListFile.h"
#include "rtl/Handles.h"

namespace {

constexpr DWORD kChunk = 1048576;  // the pre-reader's chunk

enum class Identity {
    none,
    byHandle,
    internal,
    idInfo,
    volume,
    networkOpen,
    internalAndNetworkOpen,
    sizeEx,
    basic,
    internalBasicSize
};

struct IoStatusBlock {
    LONG status;
    ULONG_PTR information;
};
using QueryFile = LONG(NTAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);

QueryFile Ntdll(const char* name) {
    return reinterpret_cast<QueryFile>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("ntdll.dll"), name)));
}

// One more question to the open file; false when the system refused it.
bool AskIdentity(HANDLE file, Identity identity) {
    static const QueryFile queryFile = Ntdll("NtQueryInformationFile");
    static const QueryFile queryVolume = Ntdll("NtQueryVolumeInformationFile");
    IoStatusBlock status{};
    unsigned char answer[64 + MAX_PATH * 2] = {};
    switch (identity) {
        case Identity::none:
            return true;
        case Identity::byHandle: {
            BY_HANDLE_FILE_INFORMATION information{};
            return ::GetFileInformationByHandle(file, &information) != 0;
        }
        case Identity::internal:
            return queryFile(file, &status, answer, 8, 6) >= 0;  // FileInternalInformation
        case Identity::idInfo:
            return queryFile(file, &status, answer, 24, 59) >= 0;  // FileIdInformation
        case Identity::networkOpen:
            return queryFile(file, &status, answer, 56, 34) >= 0;  // FileNetworkOpenInformation
        case Identity::internalAndNetworkOpen:
            return queryFile(file, &status, answer, 8, 6) >= 0 &&
                   queryFile(file, &status, answer, 56, 34) >= 0;
        case Identity::basic:
            return queryFile(file, &status, answer, 40, 4) >= 0;  // FileBasicInformation
        case Identity::internalBasicSize: {
            LARGE_INTEGER size{};
            return queryFile(file, &status, answer, 8, 6) >= 0 &&
                   queryFile(file, &status, answer, 40, 4) >= 0 && ::GetFileSizeEx(file, &size) != 0;
        }
        case Identity::sizeEx: {
            LARGE_INTEGER size{};
            return ::GetFileSizeEx(file, &size) != 0;
        }
        case Identity::volume:
            return queryVolume(file, &status, answer, sizeof answer, 1) >= 0;  // FileFsVolumeInformation
    }
    return false;
}

struct Totals {
    unsigned files = 0;
    unsigned failed = 0;
    unsigned identityRefused = 0;
    std::uint64_t bytes = 0;
};

void ReadToEnd(const std::string& path, DWORD flags, bool askType, Identity identity, VirtualBuffer& buffer,
               Totals& totals) {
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
    if (!AskIdentity(file.Get(), identity)) ++totals.identityRefused;
    ++totals.files;
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer.Data(), kChunk, &read, nullptr) && read != 0) totals.bytes += read;
}

// The files found one by one, for the readers to take as they come.
class FoundFiles {
public:
    void Add(std::string path) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            paths_.push_back(std::move(path));
        }
        ready_.notify_one();
    }
    void End() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            ended_ = true;
        }
        ready_.notify_all();
    }
    // False once every file found was taken and the finding has ended.
    bool Next(std::string& path) {
        std::unique_lock<std::mutex> lock(lock_);
        ready_.wait(lock, [this] { return !paths_.empty() || ended_; });
        if (paths_.empty()) return false;
        path = std::move(paths_.front());
        paths_.pop_front();
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::string> paths_;
    bool ended_ = false;
};

void WalkTree(const std::string& folder, FoundFiles& found) {
    WIN32_FIND_DATAA entry{};
    UniqueFindHandle find(::FindFirstFileA((folder + "*").c_str(), &entry));
    if (!find) return;
    do {
        const std::string name = entry.cFileName;
        if (name == "." || name == "..") continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            WalkTree(folder + name + "\\", found);
        else
            found.Add(folder + name);
    } while (::FindNextFileA(find.Get(), &entry));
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
    Identity identity = Identity::none;
    unsigned threads = 1;
    bool findFirst = false;
    std::string walkFolder;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--identity") == 0 && i + 1 < argc) {
            const std::string name = argv[++i];
            if (name == "by-handle")
                identity = Identity::byHandle;
            else if (name == "internal")
                identity = Identity::internal;
            else if (name == "id-info")
                identity = Identity::idInfo;
            else if (name == "volume")
                identity = Identity::volume;
            else if (name == "network-open")
                identity = Identity::networkOpen;
            else if (name == "internal+network-open")
                identity = Identity::internalAndNetworkOpen;
            else if (name == "size")
                identity = Identity::sizeEx;
            else if (name == "basic")
                identity = Identity::basic;
            else if (name == "internal+basic+size")
                identity = Identity::internalBasicSize;
            else {
                std::fprintf(stderr, "read_loop_bench: unknown identity '%s'\n", name.c_str());
                return 2;
            }
        }
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = static_cast<unsigned>(std::atoi(argv[++i]));
            if (threads == 0 || threads > 64) {
                std::fprintf(stderr, "read_loop_bench: --threads takes 1 to 64\n");
                return 2;
            }
        }
        if (std::strcmp(argv[i], "--find-first") == 0) findFirst = true;
        if (std::strcmp(argv[i], "--walk") == 0 && i + 1 < argc) {
            walkFolder = argv[++i];
            if (walkFolder.back() != '\\') walkFolder += '\\';
        }
        if (std::strcmp(argv[i], "--no-file-type") == 0) askType = false;
        if (std::strcmp(argv[i], "--no-hint") == 0) flags = 0;
        if (std::strcmp(argv[i], "--fresh-buffer") == 0) freshBuffer = true;
    }

    const bool finding = findFirst || !walkFolder.empty();
    if (finding && threads < 2) {
        std::fprintf(stderr, "read_loop_bench: --find-first and --walk go with --threads N of 2 and more\n");
        return 2;
    }
    const std::vector<std::string> paths = walkFolder.empty() ? LoadPathList(argv[1]) : std::vector<std::string>();
    LARGE_INTEGER start{}, end{}, frequency{};
    ::QueryPerformanceCounter(&start);
    Totals totals;
    if (threads > 1) {
        // Each thread its own totals and buffer; the next file from one
        // counter, or from the finding as it goes.
        std::atomic<std::size_t> next{0};
        FoundFiles found;
        std::vector<Totals> each(threads);
        std::vector<std::thread> readers;
        for (unsigned t = 0; t < threads; ++t)
            readers.emplace_back([&, t] {
                VirtualBuffer own(kChunk);
                if (finding) {
                    for (std::string path; found.Next(path);)
                        ReadToEnd(path, flags, askType, identity, own, each[t]);
                    return;
                }
                for (std::size_t i; (i = next.fetch_add(1)) < paths.size();)
                    ReadToEnd(paths[i], flags, askType, identity, own, each[t]);
            });
        if (!walkFolder.empty()) {
            WalkTree(walkFolder, found);
        } else if (findFirst) {
            for (const std::string& path : paths) {
                WIN32_FILE_ATTRIBUTE_DATA data{};
                if (::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) &&
                    !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    found.Add(path);
            }
        }
        found.End();
        for (std::thread& reader : readers) reader.join();
        for (const Totals& part : each) {
            totals.files += part.files;
            totals.failed += part.failed;
            totals.identityRefused += part.identityRefused;
            totals.bytes += part.bytes;
        }
    }
    VirtualBuffer shared(kChunk);
    for (const std::string& path : threads > 1 ? std::vector<std::string>() : paths) {
        if (!freshBuffer) {
            ReadToEnd(path, flags, askType, identity, shared, totals);
            continue;
        }
        VirtualBuffer own(kChunk);
        ReadToEnd(path, flags, askType, identity, own, totals);
    }
    ::QueryPerformanceCounter(&end);
    ::QueryPerformanceFrequency(&frequency);
    if (totals.identityRefused != 0) std::printf("identity refused for %u files\n", totals.identityRefused);
    std::printf("files=%u failed=%u bytes=%llu elapsed=%.3f\n", totals.files, totals.failed,
                static_cast<unsigned long long>(totals.bytes),
                static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart));
    return totals.failed == 0 ? 0 : 1;
}
