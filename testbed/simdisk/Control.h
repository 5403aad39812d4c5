// How a running disk is steered from outside: commands written to its
// control file, carried out when the process gets SIGUSR1, each batch
// answered by a fresh statistics file whose "answered" count has grown.
//
// The commands are "reset" (zero the counters and forget where the head and
// the drive's cache left off; the counters as they stood go to the
// statistics file's name with ".reset" added, the files in the order of
// their first read ("DEVICE INODE" lines) to its name with ".order" added,
// both written before the answer), "stats" (only the answer)
// and the fault commands of Faults.h, which set the FaultPlan that the file
// system asks before its operations. The control file is also taken up
// without a signal, a few milliseconds after it was written, for programs
// that cannot send one (a Windows program under Wine): such a writer
// renames a finished file into place.
#pragma once

#include "Device.h"
#include "Faults.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace simdisk {

class Control {
public:
    Control(Device& device, std::string control_path, std::string statistics_path);

    // Reads and clears the control file, carries out its commands, writes
    // the statistics with the answer count raised.
    void answer();
    // Answers when the control file holds commands (called by the writer
    // thread between refreshes).
    void poll();
    // Writes the statistics file when the counters changed since the last
    // write (called every few milliseconds by a writer thread).
    void refresh();
    void write_statistics();

    FaultPlan& faults() { return faults_; }

private:
    std::string run_command(const std::string& line);

    Device& device_;
    const std::string control_path_;
    const std::string statistics_path_;
    FaultPlan faults_;
    std::mutex answer_mutex_;  // one reader of the control file at a time
    std::mutex mutex_;         // one writer of the statistics file at a time
    std::uint64_t written_version_ = ~0ull;
    std::uint64_t written_fault_version_ = ~0ull;
    std::uint64_t answered_ = 0;
    std::string last_error_;
    std::optional<DeviceStatistics> taken_;  // by a reset of this batch, not yet written
    std::vector<FileKey> taken_first_reads_;
};

}  // namespace simdisk
