// Faults of the disk, injected on purpose: a read that fails with EIO at an
// offset, a read that waits (for a time or until released), a file that is
// truncated, replaced or removed at a given moment, a folder listing that
// fails part way, and writes that fail with ENOSPC below a folder.
//
// Each fault is one command line (from --fault on the command line or the
// control file while mounted); the file system asks the plan at each of its
// hooks. Paths are the mount's own ("/a/b.bin") and patterns match them as
// fnmatch does, '*' crossing '/', letters of either case.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace simdisk {

class FaultPlan {
public:
    // The backing folder, where changes of files are made.
    void set_backing(std::string backing);

    // Carries out one command's words; returns "" or what was wrong with it.
    // Commands that are not faults give "unknown".
    std::string command(const std::vector<std::string>& words);
    static bool is_fault_command(const std::string& word);

    // 0 to serve the read, or a negative errno to fail it; waits here first
    // for a delayed or held read.
    int before_read(const std::string& path, std::uint64_t offset, std::uint64_t bytes);
    // The changes whose moment has come for the file.
    void after_read(const std::string& path);
    void after_open(const std::string& path);
    void after_listing(const std::string& path);
    // Whether a listing of folder, having given `listed` names, fails now.
    bool listing_fails(const std::string& folder, std::uint64_t listed);
    // How many of `bytes` may be written at path (all of them, fewer, or
    // -ENOSPC when a full folder holds it and has no room left). A create
    // or a new folder asks for 0 bytes and fails once the room is gone.
    long long before_write(const std::string& path, std::uint64_t bytes);

    // Lets every held read go on and removes the hold faults.
    void release();

    // "name: value" lines for the statistics file.
    std::string statistics() const;
    // Grows whenever a fault is set, hit or released.
    std::uint64_t version() const;

    ~FaultPlan();

private:
    enum class ReadKind { error, delay, hold };
    struct ReadFault {
        ReadKind kind;
        std::string pattern;
        std::uint64_t offset;
        long long delay_ms;
        bool once;
        std::optional<std::chrono::steady_clock::time_point> first_hit;
    };
    enum class Moment { listing, open, read };
    enum class Change { truncate, replace, remove };
    struct ChangeFault {
        std::string pattern;
        Change change;
        std::uint64_t size;
        Moment moment;
        bool done = false;
    };
    struct ListingFault {
        std::string pattern;
        std::uint64_t after;
    };

    std::string add_read_fault(ReadKind kind, const std::vector<std::string>& words);
    std::string add_change(const std::vector<std::string>& words);
    std::string clear(const std::string& kind);
    void changes_at(Moment moment, const std::string& path);
    void apply(const ChangeFault& fault, const std::string& path);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::string backing_;
    std::vector<ReadFault> reads_;
    std::vector<ChangeFault> changes_;
    std::vector<ListingFault> listings_;
    struct FullFolder {
        std::string pattern;
        std::uint64_t room;  // bytes still written before the volume is full
    };
    std::vector<FullFolder> full_folders_;
    // Raised to let the reads that wait on holds, or on delays, go.
    std::uint64_t hold_generation_ = 0;
    std::uint64_t delay_generation_ = 0;
    std::uint64_t hits_ = 0;
    std::uint64_t held_now_ = 0;
    std::uint64_t held_total_ = 0;
    std::uint64_t version_ = 0;
    bool ending_ = false;
};

}  // namespace simdisk
