// The platter layout of the backing folder, made once at the mount.
#include "Layout.h"

#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace simdisk {

namespace {

struct Found {
    FileKey key;
    std::uint64_t size;
    std::string folder;
};

// nftw has no user pointer: the walk in progress collects here (the
// mount walks once, before any thread starts).
std::vector<Found>* walk_result = nullptr;

int collect(const char* path, const struct stat* st, int type, FTW* where) {
    if (type == FTW_F && S_ISREG(st->st_mode)) {
        walk_result->push_back(
            {{static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino)},
             static_cast<std::uint64_t>(st->st_size),
             std::string(path, static_cast<std::size_t>(where->base))});
    }
    return 0;
}

}  // namespace

void Layout::place_tree(const std::string& backing) {
    std::vector<Found> found;
    walk_result = &found;
    nftw(backing.c_str(), collect, 64, FTW_PHYS | FTW_MOUNT);
    walk_result = nullptr;
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.key < b.key; });
    const std::string* folder = nullptr;
    for (const Found& file : found) {
        if (starts_.count(file.key)) continue;  // a hard link's second name
        starts_[file.key] = append(file.size, folder && *folder != file.folder);
        folder = &file.folder;
    }
}

std::uint64_t Layout::append(std::uint64_t size, bool new_folder) {
    if (new_folder) end_ += kFolderGapBytes;
    const std::uint64_t start = end_;
    end_ += (size + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    return start;
}

std::uint64_t Layout::start_of(const FileKey& file, std::uint64_t size) {
    auto found = starts_.find(file);
    if (found != starts_.end()) return found->second;
    const std::uint64_t start = append(size, true);
    starts_[file] = start;
    return start;
}

}  // namespace simdisk
