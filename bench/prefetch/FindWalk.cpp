// The least Win32 work that lists a folder tree, the mark a folder entry of a
// prefetch list is held against: FindFirstFileA and FindNextFileA over every
// folder, depth first, nothing kept but the counts. With --open-folders each
// folder is also opened and asked for its file identity, as a walk does that
// descends every real folder once: the share of a folder entry's cost that
// this guard takes.
//   find_walk_bench.exe FOLDER [--open-folders]
// Prints the files and folders found.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "rtl/Handles.h"

namespace {

struct Counts {
    unsigned files = 0;
    unsigned folders = 0;
    unsigned identities = 0;
};

bool openFolders = false;

void ReadIdentity(const std::string& folder, Counts& counts) {
    UniqueFileHandle handle(::CreateFileA(folder.c_str(), 0,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle && ::GetFileInformationByHandle(handle.Get(), &information)) ++counts.identities;
}

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// folder ends with a backslash.
void Walk(const std::string& folder, Counts& counts) {
    if (openFolders) ReadIdentity(folder, counts);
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: find_walk_bench FOLDER [--open-folders]\n");
        return 2;
    }
    openFolders = argc > 2 && std::strcmp(argv[2], "--open-folders") == 0;
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '\\') folder += '\\';
    Counts counts;
    Walk(folder, counts);
    std::printf("files=%u folders=%u identities=%u\n", counts.files, counts.folders, counts.identities);
    return 0;
}
