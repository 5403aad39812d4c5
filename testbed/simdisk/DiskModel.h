// The figures that make a simulated disk behave like a device: how long a
// request waits before its data moves, how fast the data then moves, and
// how many requests the device works on at once. Named models carry
// figures of real device classes; a custom model serves the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simdisk {

// The mechanics of a spinning disk: one head over a platter whose bytes lie
// in one line from the outer edge in, a seek whose time grows with the
// distance, and the rotation the head then waits for.
struct Platter {
    std::uint64_t capacity_bytes = 0;
    double rpm = 0;
    std::int64_t track_to_track_ns = 0;
    std::int64_t full_stroke_ns = 0;
    // Where the square-root part of the seek curve (acceleration) gives way
    // to the linear part (coasting), as a share of the full stroke.
    double knee = 0;

    // A seek over `distance` bytes of the platter: 0 within one track.
    std::int64_t seek_ns(std::uint64_t distance, double bytes_per_second) const;
    std::int64_t half_turn_ns() const;
    std::uint64_t track_bytes(double bytes_per_second) const;
};

struct DiskModel {
    std::string name;
    // Paid by a request that does not continue where the previous one
    // ended; on a platter, the seek and the rotation instead.
    std::int64_t access_ns = 0;
    // Sequential transfer rate of the medium and its link.
    double bytes_per_second = 1.0;
    // Requests in service at once. A spinning disk serves one; an SSD
    // overlaps the access times of several, the transfers sharing one link.
    int in_flight = 1;
    std::string description;
    // Set for a spinning disk: one head for every file, and the access
    // time from the distance the head travels.
    std::optional<Platter> platter;

    std::int64_t transfer_ns(std::uint64_t bytes) const;
    // The access a request pays when the head (or the file's last request)
    // is `distance` bytes of the platter away.
    std::int64_t access_time_ns(std::uint64_t distance) const;
};

// The named models, in the order the help text lists them.
const std::vector<DiskModel>& named_models();

// "hdd", "ssd", "nvme", or "custom:ACCESS_MS:MB_PER_S:IN_FLIGHT" (MB = 10^6
// bytes, as data sheets count). Empty on anything else.
std::optional<DiskModel> parse_model(const std::string& text);

}  // namespace simdisk
