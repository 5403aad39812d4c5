// Where each file lies on a spinning disk's platter, so that a seek can
// cost its distance. The rule is that of a product freshly installed on an
// empty volume: the files of the backing folder lie one after another in
// the order of their inode numbers (the order they were made in), each
// starting on a 4 KiB block, with a gap wherever the next file belongs to
// another folder (the folder's own blocks and the allocator's move to
// another group). A file first seen later (made while mounted) is placed
// after the last one when it is first read.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace simdisk {

// Identifies a file across opens: device and inode of the backing file.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const {
        return std::hash<std::uint64_t>()(key.first * 0x9e3779b97f4a7c15ull ^ key.second);
    }
};

class Layout {
public:
    static constexpr std::uint64_t kBlockBytes = 4096;
    static constexpr std::uint64_t kFolderGapBytes = 4u << 20;

    // Places every regular file below `backing` (not following links).
    void place_tree(const std::string& backing);
    // The platter position of the file's first byte; places an unknown
    // file of `size` bytes after the last one.
    std::uint64_t start_of(const FileKey& file, std::uint64_t size);
    std::size_t files() const { return starts_.size(); }

private:
    std::uint64_t append(std::uint64_t size, bool new_folder);

    std::unordered_map<FileKey, std::uint64_t, FileKeyHash> starts_;
    std::uint64_t end_ = 0;
};

}  // namespace simdisk
