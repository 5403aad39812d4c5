// The least Win32 work that lists a folder tree, the mark a folder entry of a
// prefetch list is held against: FindFirstFileA and FindNextFileA over every
// folder, depth first, nothing kept but the counts.
//   find_walk_bench.exe FOLDER
// Prints the files and folders found.
#include <windows.h>

#include <cstdio>
#include <string>

#include "rtl/Handles.h"

namespace {

struct Counts {
    unsigned files = 0;
    unsigned folders = 0;
};

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// folder ends with a backslash.
void Walk(const std::string& folder, Counts& counts) {
    WIN32_FIND_DATAA entry{};
    UniqueFindHandle find(::FindFirstFileA((folder + "*").c_str(), &entry));
    if (!find) return;
    do {
        if (IsDotEntry(entry.cFileName)) continue;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ++counts.folders;
            Walk(folder + entry.cFileName + "\\", counts);
        } else {
            ++counts.files;
        }
    } while (::FindNextFileA(find.Get(), &entry));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: find_walk_bench FOLDER\n");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    Counts counts;
    Walk(folder, counts);
    std::printf("files=%u folders=%u\n", counts.files, counts.folders);
    return 0;
}
