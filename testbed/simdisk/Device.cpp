// The device's time line and its counters.
#include "Device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

namespace simdisk {

namespace {
// More open files than any start reads at once; past it the ends of all
// are forgotten, which costs each file one more access at most.
constexpr std::size_t kTrackedFiles = 65536;
// Nearest first, but no request waits for the head longer than this while
// nearer ones go first (the kernel's deadline for a read is of this kind).
constexpr std::int64_t kWaitLimitNs = 50'000'000;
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

Device::Device(DiskModel model, Layout layout)
    : model_(std::move(model)), layout_(std::move(layout)), slot_free_ns_(model_.in_flight, 0) {}

// An SSD reads on through a gap shorter than its access time costs; every
// other request pays the access.
Device::Cost Device::cost_without_head(const FileKey& file, std::uint64_t offset) const {
    const std::int64_t access = model_.access_ns;
    if (auto found = file_ends_.find(file); found != file_ends_.end() && offset >= found->second) {
        const std::int64_t read_through = model_.transfer_ns(offset - found->second);
        if (read_through <= access) return {false, read_through};
    }
    return {true, access};
}

// On a platter, a request of the head's file that starts ahead of the head
// on the same track waits for the platter to bring it round: the gap passes
// under the head, which costs its transfer time, and the drive keeps what
// it read in its cache. A request that its cache holds whole is served from
// there. Every other request (behind the head, beyond the track, another
// file) pays a seek over the distance and half a turn on average.
Device::Cost Device::cost_on_platter(const FileKey& file, std::uint64_t file_size, std::uint64_t offset,
                                     std::uint64_t bytes) {
    const Platter& platter = *model_.platter;
    if (!head_known_) {
        // Where the head rests after a reset is not known: a seek over a
        // third of the platter, the average between two random places.
        return {true, model_.access_time_ns(platter.capacity_bytes / 3)};
    }
    for (const Position& cached : cache_) {
        if (cached.file == file && offset >= cached.start && offset + bytes <= cached.end)
            return {false, 0, true};
    }
    const std::uint64_t target = layout_.start_of(file, file_size) + offset;
    if (head_.file == file && offset >= head_.end &&
        offset - head_.end < platter.track_bytes(model_.bytes_per_second))
        return {false, model_.transfer_ns(offset - head_.end)};
    const std::uint64_t distance = target > head_platter_ ? target - head_platter_ : head_platter_ - target;
    return {true, model_.access_time_ns(distance)};
}

void Device::moved_to(const FileKey& file, std::uint64_t file_size, std::uint64_t start, std::uint64_t end) {
    if (model_.platter) {
        // What the head passed over on its way is in the drive's cache.
        if (head_known_ && head_.file == file && start > head_.end) {
            cache_[cache_next_] = {file, head_.end, start};
            cache_next_ = (cache_next_ + 1) % cache_.size();
        }
        head_known_ = true;
        head_ = {file, 0, end};
        head_platter_ = layout_.start_of(file, file_size) + end;
        return;
    }
    if (file_ends_.size() >= kTrackedFiles && file_ends_.find(file) == file_ends_.end()) file_ends_.clear();
    file_ends_[file] = end;
}

Device::Cost Device::cost_of(const Waiting& request) {
    if (model_.platter)
        return cost_on_platter(request.file, request.file_size, request.offset, request.bytes);
    return cost_without_head(request.file, request.offset);
}

std::int64_t Device::book(const Waiting& request, std::int64_t start) {
    const Cost cost = cost_of(request);
    const std::int64_t transfer_start = std::max(start + cost.ns, link_free_ns_);
    const std::int64_t transfer =
        cost.cached ? static_cast<std::int64_t>(std::llround(static_cast<double>(request.bytes) * 1e9 /
                                                             model_.platter->interface_bytes_per_second))
                    : model_.transfer_ns(request.bytes);
    const std::int64_t end = transfer_start + transfer;
    link_free_ns_ = end;
    if (cost.cached) {
        ++statistics_.cache_hits;
    } else {
        moved_to(request.file, request.file_size, request.offset, request.offset + request.bytes);
    }

    // Starts never decrease (the earliest free slot only moves later), so
    // the busy time is the union of the intervals, added as they come.
    if (start >= busy_until_ns_) {
        statistics_.busy_ns += end - start;
    } else if (end > busy_until_ns_) {
        statistics_.busy_ns += end - busy_until_ns_;
    }
    busy_until_ns_ = std::max(busy_until_ns_, end);

    if (statistics_.requests == 0) statistics_.first_arrival_ns = request.arrival;
    statistics_.last_end_ns = std::max(statistics_.last_end_ns, end);
    ++statistics_.requests;
    statistics_.bytes += request.bytes;
    if (cost.access) {
        ++statistics_.accesses;
        statistics_.access_ns += cost.ns;
    }
    statistics_.largest_request = std::max(statistics_.largest_request, request.bytes);
    statistics_.service_ns += end - request.arrival;
    ++version_;
    return end;
}

std::int64_t Device::schedule_on_slots(const Waiting& request) {
    auto slot = std::min_element(slot_free_ns_.begin(), slot_free_ns_.end());
    const std::int64_t end = book(request, std::max(request.arrival, *slot));
    *slot = end;
    return end;
}

// Called once the head is free: serves the waiting request
// that is nearest the head (or that has waited too long), from the moment
// the head became free or the request arrived. Only requests that had
// arrived by then compete, however late this thread woke.
void Device::serve_next_waiting() {
    const std::int64_t free_at = std::max(slot_free_ns_[0], waiting_.front()->arrival);
    Waiting* chosen = nullptr;
    std::int64_t chosen_cost = 0;
    for (Waiting* request : waiting_) {
        if (request->arrival > free_at) break;
        if (free_at - request->arrival >= kWaitLimitNs) {
            chosen = request;
            break;
        }
        const std::int64_t cost = cost_of(*request).ns;
        if (!chosen || cost < chosen_cost) {
            chosen = request;
            chosen_cost = cost;
        }
    }
    waiting_.remove(chosen);
    chosen->end = book(*chosen, free_at);
    chosen->served = true;
    slot_free_ns_[0] = chosen->end;
}

std::int64_t Device::schedule_for_head(std::unique_lock<std::mutex>& lock, Waiting& request) {
    waiting_.push_back(&request);
    while (!request.served) {
        const std::int64_t now = monotonic_ns();
        if (now >= slot_free_ns_[0]) {
            serve_next_waiting();
            head_free_.notify_all();
            continue;
        }
        head_free_.wait_until(
            lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(slot_free_ns_[0])));
    }
    return request.end;
}

std::int64_t Device::schedule(const FileKey& file, std::uint64_t file_size, std::uint64_t offset,
                              std::uint64_t bytes) {
    Waiting request{file, file_size, offset, bytes, monotonic_ns()};
    std::unique_lock lock(mutex_);
    ++in_flight_;
    statistics_.max_in_flight = std::max(statistics_.max_in_flight, in_flight_);
    return model_.platter ? schedule_for_head(lock, request) : schedule_on_slots(request);
}

void Device::finished() {
    std::lock_guard lock(mutex_);
    if (in_flight_ > 0) --in_flight_;
}

DeviceStatistics Device::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

DeviceStatistics Device::take_and_reset() {
    std::lock_guard lock(mutex_);
    const DeviceStatistics taken = statistics_;
    statistics_ = DeviceStatistics{};
    statistics_.resets = taken.resets + 1;
    statistics_.max_in_flight = in_flight_;
    head_known_ = false;
    cache_.fill({});
    file_ends_.clear();
    ++version_;
    return taken;
}

std::uint64_t Device::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

}  // namespace simdisk
