// The device a read request waits for. Each request takes a free command
// slot, pays its access time unless it continues where the device left
// off, then moves its bytes over the one link the slots share. The caller
// sleeps until its request's end. Only reads of file data come here;
// metadata and writes cost nothing.
//
// A spinning disk has one slot and one head: a request continues only
// where the device's last request ended (a little ahead of it on the
// platter) and pays for the seek otherwise; the requests waiting for the
// head are served nearest first, as the kernel's scheduler and the drive's
// command queue sort them. A custom model of one slot has a head too, with
// one access time for every distance. An SSD has no head: every request
// pays its latency, and requests take the slots as they come.
#pragma once

#include "DiskModel.h"
#include "Layout.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace simdisk {

// Counters since the start or the last reset.
struct DeviceStatistics {
    std::uint64_t requests = 0;
    std::uint64_t bytes = 0;
    std::uint64_t accesses = 0;         // requests that paid the access time
    std::uint64_t cache_hits = 0;       // requests served from the drive's cache
    std::uint64_t largest_request = 0;  // bytes
    std::int64_t busy_ns = 0;           // time with at least one request in service
    std::int64_t access_ns = 0;         // of it, in accesses (seeks and rotation)
    std::int64_t service_ns = 0;        // sum over requests of arrival to end (queueing included)
    std::uint64_t max_in_flight = 0;    // most requests waiting or in service at once
    std::int64_t first_arrival_ns = 0;  // of the first request (CLOCK_MONOTONIC), 0 before it
    std::int64_t last_end_ns = 0;       // of the request that ends last
    std::uint64_t resets = 0;
};

class Device {
public:
    explicit Device(DiskModel model, Layout layout = {});

    // Places a request of `bytes` at `offset` of `file` (of `file_size`
    // bytes) on the time line and returns the CLOCK_MONOTONIC time (ns) at
    // which it ends.
    std::int64_t schedule(const FileKey& file, std::uint64_t file_size, std::uint64_t offset,
                          std::uint64_t bytes);
    // Called when the caller's wait is over (for the in-flight count).
    void finished();

    DeviceStatistics statistics() const;
    // Zeroes the counters and forgets where the head and every file left
    // off, so that the next read of any file pays its access as a read of
    // an evicted file does; returns the counters as they stood, taken in
    // the same step, so that no request falls between the two, and the
    // files in the order of their first read since the last reset. The time
    // line stays: a request already queued still ends when it would have.
    DeviceStatistics take_and_reset(std::vector<FileKey>* first_reads = nullptr);
    // Counts every change, so that a writer sees whether there is news.
    std::uint64_t version() const;

    const DiskModel& model() const { return model_; }

private:
    // What a request pays before its transfer: an access, the gap read
    // through, or nothing (served from the drive's cache).
    struct Cost {
        bool access = false;
        std::int64_t ns = 0;
        bool cached = false;
    };
    // A request waiting for the head.
    struct Waiting {
        FileKey file;
        std::uint64_t file_size = 0;
        std::uint64_t offset = 0;
        std::uint64_t bytes = 0;
        std::int64_t arrival = 0;
        bool served = false;
        std::int64_t end = 0;
    };
    Cost cost_of(const Waiting& request);
    std::uint64_t platter_position(const Waiting& request);
    // A spinning disk, or a custom model of one slot.
    bool has_head() const { return model_.platter || model_.in_flight == 1; }
    Cost cost_with_head(std::uint64_t target, std::uint64_t bytes) const;
    std::uint64_t read_through_bytes() const;
    void head_moved(std::uint64_t target, std::uint64_t bytes);
    std::int64_t schedule_on_slots(const Waiting& request);
    std::int64_t schedule_for_head(std::unique_lock<std::mutex>& lock, Waiting& request);
    void serve_next_waiting();
    // Books a request from `start` on the time line: its cost, the link,
    // the head, the counters. Returns its end.
    std::int64_t book(const Waiting& request, std::int64_t start);

    const DiskModel model_;
    Layout layout_;
    mutable std::mutex mutex_;
    std::condition_variable head_free_;
    std::list<Waiting*> waiting_;             // for the head, in order of arrival
    std::vector<std::int64_t> slot_free_ns_;  // when each command slot is free again
    std::int64_t link_free_ns_ = 0;           // when the shared link is free again
    std::int64_t busy_until_ns_ = 0;
    // A spinning disk's head: the platter position where its last request
    // ended, and the stretches it read through on its way, which the
    // drive's cache holds.
    bool head_known_ = false;
    std::uint64_t head_platter_ = 0;
    std::array<std::pair<std::uint64_t, std::uint64_t>, 8> cache_{};
    std::size_t cache_next_ = 0;
    // The files in the order of their first read since the last reset (a
    // reader's order, for a peer to read the same files in the same order).
    std::vector<FileKey> first_reads_;
    std::unordered_set<FileKey, FileKeyHash> read_;
    std::uint64_t in_flight_ = 0;
    std::uint64_t version_ = 0;
    DeviceStatistics statistics_;
};

std::int64_t monotonic_ns();
void sleep_until_ns(std::int64_t deadline_ns);

}  // namespace simdisk
