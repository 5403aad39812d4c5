// The named disk models and the parser of a model's name. The figures are
// those of each device class's published data sheets; docs/simulated-disk.md
// gives their derivation.
#include "DiskModel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace simdisk {

std::int64_t DiskModel::transfer_ns(std::uint64_t bytes) const {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(bytes) * 1e9 / bytes_per_second));
}

std::int64_t DiskModel::access_time_ns(std::uint64_t distance) const {
    if (!platter) return access_ns;
    return platter->seek_ns(distance, bytes_per_second) + platter->half_turn_ns();
}

std::int64_t Platter::half_turn_ns() const {
    return static_cast<std::int64_t>(std::llround(30e9 / rpm));
}

std::uint64_t Platter::track_bytes(double bytes_per_second) const {
    return static_cast<std::uint64_t>(bytes_per_second * 60.0 / rpm);
}

// The classic two-part curve of a disk arm: while it accelerates and brakes
// the time grows with the square root of the distance, past the knee it
// coasts and the time grows linearly; the parts meet with the same slope,
// from the track-to-track time to the full stroke's.
std::int64_t Platter::seek_ns(std::uint64_t distance, double bytes_per_second) const {
    if (distance < track_bytes(bytes_per_second)) return 0;
    const double share = std::min(1.0, static_cast<double>(distance) / static_cast<double>(capacity_bytes));
    const double rise = static_cast<double>(full_stroke_ns - track_to_track_ns);
    const double root_factor = rise * 2 * std::sqrt(knee) / (1 + knee);
    double ns = 0;
    if (share <= knee) {
        ns = static_cast<double>(track_to_track_ns) + root_factor * std::sqrt(share);
    } else {
        ns = static_cast<double>(full_stroke_ns) - root_factor / (2 * std::sqrt(knee)) * (1 - share);
    }
    return static_cast<std::int64_t>(std::llround(ns));
}

const std::vector<DiskModel>& named_models() {
    static const std::vector<DiskModel> models = {
        // A 1 TB 3.5-inch 7,200 rpm desktop drive: 1 ms track to track,
        // 17 ms full stroke, the knee placed so that a seek between two
        // random places averages 8.5 ms; half a turn (4.17 ms) on average;
        // 150 MB/s sustained; one head, one request at a time. The access
        // field is the average access, for the description only.
        {"hdd", 12'670'000, 150e6, 1,
         "7,200 rpm spinning disk, one head: seek 1 to 17 ms by distance (8.5 ms average) "
         "plus 4.17 ms rotation, 150 MB/s, one request at a time",
         Platter{1'000'000'000'000, 7200, 1'000'000, 17'000'000, 0.31}},
        // About 0.1 ms to the first byte of a read at queue depth 1; 550 MB/s
        // sequential, the ceiling of a 6 Gb/s SATA link; 32 commands queued
        // (NCQ's depth).
        {"ssd", 100'000, 550e6, 32, "SATA SSD: 0.1 ms access, 550 MB/s, 32 requests in flight", std::nullopt},
        // PCIe 3.0 x4: about 3,500 MB/s sequential, 0.05 ms read latency,
        // far deeper queues than the file system can fill.
        {"nvme", 50'000, 3500e6, 64,
         "NVMe SSD (PCIe 3.0 x4): 0.05 ms access, 3,500 MB/s, 64 requests in flight", std::nullopt},
    };
    return models;
}

namespace {

std::optional<double> parse_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<DiskModel> parse_model(const std::string& text) {
    for (const DiskModel& model : named_models()) {
        if (model.name == text) return model;
    }
    const std::string prefix = "custom:";
    if (text.rfind(prefix, 0) != 0) return std::nullopt;
    std::vector<std::string> fields;
    std::stringstream rest(text.substr(prefix.size()));
    for (std::string field; std::getline(rest, field, ':');) fields.push_back(field);
    if (fields.size() != 3) return std::nullopt;
    auto access_ms = parse_number(fields[0]);
    auto megabytes = parse_number(fields[1]);
    auto in_flight = parse_number(fields[2]);
    if (!access_ms || !megabytes || !in_flight) return std::nullopt;
    if (*access_ms < 0 || *access_ms > 60'000 || *megabytes <= 0 || *megabytes > 1e6) return std::nullopt;
    if (*in_flight < 1 || *in_flight > 1024 || *in_flight != std::floor(*in_flight)) return std::nullopt;
    DiskModel model;
    model.name = text;
    model.access_ns = static_cast<std::int64_t>(std::llround(*access_ms * 1e6));
    model.bytes_per_second = *megabytes * 1e6;
    model.in_flight = static_cast<int>(*in_flight);
    model.description =
        "custom: " + fields[0] + " ms access, " + fields[1] + " MB/s, " + fields[2] + " in flight";
    return model;
}

}  // namespace simdisk
