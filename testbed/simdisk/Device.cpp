// The device's time line and its counters.
#include "Device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace simdisk {

namespace {
constexpr std::uint64_t kFlatReadThroughBytes = 1u << 20;
// Far more files than a product has; past it the order is not kept.
constexpr std::size_t kRememberedFiles = 1'000'000;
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

// An SSD has no head to move: every request pays its latency.
// On a platter the head passes over bytes, not files: a request that starts
// ahead of the head on the same track waits for the platter to bring its
// start round, which is the time the gap takes to pass under the head, and
// the drive keeps what passed in its cache (it reads ahead as it goes). A
// request that the cache holds whole is served from there.
// A request behind the head on the same track waits for the rest of a
// turn; every other request pays a seek over the distance and half a turn
// on average.
//
// A custom model with one slot has a head too, over the files laid out
// the same way, with its one access time for every distance and 1 MiB
// read through ahead of the head.
Device::Cost Device::cost_with_head(std::uint64_t target, std::uint64_t bytes) const {
    const std::optional<Platter>& platter = model_.platter;
    if (!head_known_) {
        // Where the head rests after a reset is not known: a seek over a
        // third of the platter, the average between two random places.
        return {true, model_.access_time_ns(platter ? platter->capacity_bytes / 3 : 0)};
    }
    for (const auto& [start, end] : cache_) {
        if (target >= start && target + bytes <= end) return {false, 0, true};
    }
    const std::uint64_t window = read_through_bytes();
    if (target >= head_platter_ && target - head_platter_ < window)
        return {false, model_.transfer_ns(target - head_platter_)};
    if (platter && target < head_platter_ && head_platter_ - target < window)
        return {true, 2 * platter->half_turn_ns() - model_.transfer_ns(head_platter_ - target)};
    const std::uint64_t distance = target > head_platter_ ? target - head_platter_ : head_platter_ - target;
    return {true, model_.access_time_ns(distance)};
}

std::uint64_t Device::read_through_bytes() const {
    return model_.platter ? model_.platter->track_bytes(model_.bytes_per_second) : kFlatReadThroughBytes;
}

void Device::head_moved(std::uint64_t target, std::uint64_t bytes) {
    if (head_known_ && target > head_platter_ && target - head_platter_ < read_through_bytes()) {
        cache_[cache_next_] = {head_platter_, target};
        cache_next_ = (cache_next_ + 1) % cache_.size();
    }
    head_known_ = true;
    head_platter_ = target + bytes;
}

std::uint64_t Device::platter_position(const Waiting& request) {
    return layout_.start_of(request.file, request.file_size) + request.offset;
}

Device::Cost Device::cost_of(const Waiting& request) {
    if (has_head()) return cost_with_head(platter_position(request), request.bytes);
    return {true, model_.access_ns};
}

std::int64_t Device::book(const Waiting& request, std::int64_t start) {
    const Cost cost = cost_of(request);
    const std::int64_t transfer_start = std::max(start + cost.ns, link_free_ns_);
    // A request the drive's cache holds was paid for when the head read
    // through its bytes.
    const std::int64_t transfer = cost.cached ? 0 : model_.transfer_ns(request.bytes);
    const std::int64_t end = transfer_start + transfer;
    link_free_ns_ = end;
    if (cost.cached) {
        ++statistics_.cache_hits;
    } else if (has_head()) {
        head_moved(platter_position(request), request.bytes);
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
    if (read_.size() < kRememberedFiles && read_.insert(file).second) first_reads_.push_back(file);
    ++in_flight_;
    statistics_.max_in_flight = std::max(statistics_.max_in_flight, in_flight_);
    return has_head() ? schedule_for_head(lock, request) : schedule_on_slots(request);
}

void Device::finished() {
    std::lock_guard lock(mutex_);
    if (in_flight_ > 0) --in_flight_;
}

DeviceStatistics Device::statistics() const {
    std::lock_guard lock(mutex_);
    return statistics_;
}

DeviceStatistics Device::take_and_reset(std::vector<FileKey>* first_reads) {
    std::lock_guard lock(mutex_);
    if (first_reads) *first_reads = std::move(first_reads_);
    first_reads_.clear();
    read_.clear();
    const DeviceStatistics taken = statistics_;
    statistics_ = DeviceStatistics{};
    statistics_.resets = taken.resets + 1;
    statistics_.max_in_flight = in_flight_;
    head_known_ = false;
    cache_.fill({});
    ++version_;
    return taken;
}

std::uint64_t Device::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

}  // namespace simdisk
