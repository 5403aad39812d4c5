// The device a read request waits for. Requests are placed on the device's
// time line in the order they arrive: each takes a free command slot (one
// on a spinning disk), pays its access time unless it continues the
// previous request of the same file, then moves its bytes over the one
// link the slots share. The caller sleeps until its request's end. Only
// reads of file data come here; metadata and writes cost nothing.
#pragma once

#include "DiskModel.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace simdisk {

// Counters since the start or the last reset.
struct DeviceStatistics {
    std::uint64_t requests = 0;
    std::uint64_t bytes = 0;
    std::uint64_t accesses = 0;         // requests that paid the access time
    std::uint64_t largest_request = 0;  // bytes
    std::int64_t busy_ns = 0;           // time with at least one request in service
    std::int64_t service_ns = 0;        // sum over requests of arrival to end (queueing included)
    std::uint64_t max_in_flight = 0;    // most requests waiting or in service at once
    std::int64_t first_arrival_ns = 0;  // of the first request (CLOCK_MONOTONIC), 0 before it
    std::int64_t last_end_ns = 0;       // of the request that ends last
    std::uint64_t resets = 0;
};

// Identifies a file across opens: device and inode of the backing file.
using FileKey = std::pair<std::uint64_t, std::uint64_t>;

class Device {
public:
    explicit Device(DiskModel model);

    // Places a request of `bytes` at `offset` of `file` on the time line and
    // returns the CLOCK_MONOTONIC time (ns) at which it ends.
    std::int64_t schedule(const FileKey& file, std::uint64_t offset, std::uint64_t bytes);
    // Called when the caller's wait is over (for the in-flight count).
    void finished();

    DeviceStatistics statistics() const;
    // Zeroes the counters (the time line and the files' positions stay, so
    // that a request already queued still ends when it would have).
    void reset();
    // Counts every change, so that a writer sees whether there is news.
    std::uint64_t version() const;

    const DiskModel& model() const { return model_; }

private:
    const DiskModel model_;
    mutable std::mutex mutex_;
    std::vector<std::int64_t> slot_free_ns_;  // when each command slot is free again
    std::int64_t link_free_ns_ = 0;           // when the shared link is free again
    std::int64_t busy_until_ns_ = 0;
    // The last few requests of each file, [start, end) in bytes. The kernel
    // sends read-ahead requests in order, but leaves holes that it fills
    // with the next request, and the threads serving them may reach the
    // device a little out of order: a request continues the file when it
    // starts at most 1 MiB after one of these ended, or ends at most 1 MiB
    // before one of them started.
    struct RecentRequests {
        static constexpr std::size_t kKept = 8;
        std::pair<std::uint64_t, std::uint64_t> ranges[kKept]{};
        std::size_t count = 0;
        std::size_t next = 0;
        bool continues(std::uint64_t start, std::uint64_t end) const;
        void add(std::uint64_t start, std::uint64_t end);
    };
    std::map<FileKey, RecentRequests> files_;
    std::uint64_t in_flight_ = 0;
    std::uint64_t version_ = 0;
    DeviceStatistics statistics_;
};

std::int64_t monotonic_ns();
void sleep_until_ns(std::int64_t deadline_ns);

}  // namespace simdisk
