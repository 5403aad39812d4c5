// How a running disk is steered from outside: commands written to its
// control file, carried out when the process gets SIGUSR1, each batch
// answered by a fresh statistics file whose "answered" count has grown.
//
// Today the commands are "reset" (zero the counters) and "stats" (only the
// answer). Injected faults (an error at an offset, a read that blocks, a
// file that shrinks, a full disk) belong here: a command sets them in a
// FaultPlan, and the file system asks the plan before each operation.
#pragma once

#include "Device.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace simdisk {

// What the file system asks before an operation; empty today, so every
// answer is "go on".
class FaultPlan {
public:
    // 0 to serve the read, or a negative errno to fail it. `path` is null
    // for a file that was unlinked while open.
    int before_read(const char* path, std::uint64_t offset, std::uint64_t bytes) const;
};

class Control {
public:
    Control(Device& device, std::string control_path, std::string statistics_path);

    // Reads and clears the control file, carries out its commands, writes
    // the statistics with the answer count raised.
    void answer();
    // Writes the statistics file when the counters changed since the last
    // write (called every few milliseconds by a writer thread).
    void refresh();
    void write_statistics();

    const FaultPlan& faults() const { return faults_; }

private:
    std::string run_command(const std::string& line);

    Device& device_;
    const std::string control_path_;
    const std::string statistics_path_;
    FaultPlan faults_;
    std::mutex mutex_;  // one writer of the statistics file at a time
    std::uint64_t written_version_ = ~0ull;
    std::uint64_t answered_ = 0;
    std::string last_error_;
};

}  // namespace simdisk
