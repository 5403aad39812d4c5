// The device's time line and its counters.
#include "Device.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace simdisk {

namespace {
// More open files than any start reads at once; past it the positions of
// all are forgotten, which costs each file one more access at most.
constexpr std::size_t kTrackedFiles = 65536;
// The kernel's read-ahead leaves a hole now and then and fills it with the
// next request: a request this close after (or before) a recent one of the
// same file is served from the drive's own read-ahead, as on a real disk,
// where a track holds more than this.
constexpr std::uint64_t kNearBytes = 1u << 20;
}  // namespace

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void sleep_until_ns(std::int64_t deadline_ns) {
    timespec deadline{};
    deadline.tv_sec = deadline_ns / 1'000'000'000;
    deadline.tv_nsec = deadline_ns % 1'000'000'000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

bool Device::RecentRequests::continues(std::uint64_t start, std::uint64_t end) const {
    for (std::size_t i = 0; i < count; ++i) {
        const auto [recent_start, recent_end] = ranges[i];
        if (start >= recent_end && start - recent_end <= kNearBytes) return true;
        if (end <= recent_start && recent_start - end <= kNearBytes) return true;
    }
    return false;
}

void Device::RecentRequests::add(std::uint64_t start, std::uint64_t end) {
    ranges[next] = {start, end};
    next = (next + 1) % kKept;
    count = std::min(count + 1, kKept);
}

Device::Device(DiskModel model) : model_(std::move(model)), slot_free_ns_(model_.in_flight, 0) {}

std::int64_t Device::schedule(const FileKey& file, std::uint64_t offset, std::uint64_t bytes) {
    const std::int64_t arrival = monotonic_ns();
    std::lock_guard lock(mutex_);
    auto slot = std::min_element(slot_free_ns_.begin(), slot_free_ns_.end());
    const std::int64_t start = std::max(arrival, *slot);

    if (files_.size() >= kTrackedFiles && files_.find(file) == files_.end()) files_.clear();
    RecentRequests& recent = files_[file];
    const bool sequential = recent.continues(offset, offset + bytes);
    const std::int64_t accessed = start + (sequential ? 0 : model_.access_ns);
    const std::int64_t transfer_start = std::max(accessed, link_free_ns_);
    const std::int64_t end = transfer_start + model_.transfer_ns(bytes);
    link_free_ns_ = end;
    *slot = end;

    recent.add(offset, offset + bytes);

    // Starts never decrease (the earliest free slot only moves later), so
    // the busy time is the union of the intervals, added as they come.
    if (start >= busy_until_ns_) {
        statistics_.busy_ns += end - start;
    } else if (end > busy_until_ns_) {
        statistics_.busy_ns += end - busy_until_ns_;
    }
    busy_until_ns_ = std::max(busy_until_ns_, end);

    if (statistics_.requests == 0) statistics_.first_arrival_ns = arrival;
    statistics_.last_end_ns = std::max(statistics_.last_end_ns, end);
    ++statistics_.requests;
    statistics_.bytes += bytes;
    if (!sequential) ++statistics_.accesses;
    statistics_.largest_request = std::max(statistics_.largest_request, bytes);
    statistics_.service_ns += end - arrival;
    ++in_flight_;
    statistics_.max_in_flight = std::max(statistics_.max_in_flight, in_flight_);
    ++version_;
    return end;
}

void Device::finished() {
    std::lock_guard lock(mutex_);
    if (in_flight_ > 0) --in_flight_;
}

DeviceStatistics Device::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

void Device::reset() {
    std::lock_guard lock(mutex_);
    const std::uint64_t resets = statistics_.resets + 1;
    statistics_ = DeviceStatistics{};
    statistics_.resets = resets;
    statistics_.max_in_flight = in_flight_;
    ++version_;
}

std::uint64_t Device::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

}  // namespace simdisk
