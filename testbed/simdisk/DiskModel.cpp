// The named disk models and the parser of a model's name. The figures are
// those of each device class's published data sheets; docs/simulated-disk.md
// gives their derivation.
#include "DiskModel.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace simdisk {

std::int64_t DiskModel::transfer_ns(std::uint64_t bytes) const {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(bytes) * 1e9 / bytes_per_second));
}

const std::vector<DiskModel>& named_models() {
    static const std::vector<DiskModel> models = {
        // 8.0 ms average read seek plus half a turn at 7,200 rpm (4.17 ms);
        // 150 MB/s sustained; one request at a time.
        {"hdd", 12'170'000, 150e6, 1,
         "7,200 rpm spinning disk: 12.17 ms access, 150 MB/s, one request at a time"},
        // About 0.1 ms to the first byte of a read at queue depth 1; 550 MB/s
        // sequential, the ceiling of a 6 Gb/s SATA link; 32 commands queued
        // (NCQ's depth).
        {"ssd", 100'000, 550e6, 32, "SATA SSD: 0.1 ms access, 550 MB/s, 32 requests in flight"},
        // PCIe 3.0 x4: about 3,500 MB/s sequential, 0.05 ms read latency,
        // far deeper queues than the file system can fill.
        {"nvme", 50'000, 3500e6, 64,
         "NVMe SSD (PCIe 3.0 x4): 0.05 ms access, 3,500 MB/s, 64 requests in flight"},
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
