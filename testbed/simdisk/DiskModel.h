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

struct DiskModel {
    std::string name;
    // Paid by a request that does not start where the previous request of
    // the same file ended (a seek plus, on a platter, half a turn).
    std::int64_t access_ns = 0;
    // Sequential transfer rate of the medium and its link.
    double bytes_per_second = 1.0;
    // Requests in service at once. A spinning disk serves one; an SSD
    // overlaps the access times of several, the transfers sharing one link.
    int in_flight = 1;
    std::string description;

    std::int64_t transfer_ns(std::uint64_t bytes) const;
};

// The named models, in the order the help text lists them.
const std::vector<DiskModel>& named_models();

// "hdd", "ssd", "nvme", or "custom:ACCESS_MS:MB_PER_S:IN_FLIGHT" (MB = 10^6
// bytes, as data sheets count). Empty on anything else.
std::optional<DiskModel> parse_model(const std::string& text);

}  // namespace simdisk
