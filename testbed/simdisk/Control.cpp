// The control file's commands and the statistics file.
#include "Control.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace simdisk {

Control::Control(Device& device, std::string control_path, std::string statistics_path)
    : device_(device), control_path_(std::move(control_path)), statistics_path_(std::move(statistics_path)) {}

std::string Control::run_command(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command.empty() || command[0] == '#') return "";
    if (command == "reset") {
        std::vector<FileKey> first_reads;
        const DeviceStatistics taken = device_.take_and_reset(&first_reads);
        std::lock_guard lock(mutex_);
        taken_ = taken;
        taken_first_reads_ = std::move(first_reads);
        return "";
    }
    if (command == "stats") return "";
    if (FaultPlan::is_fault_command(command)) {
        std::vector<std::string> all{command};
        for (std::string word; words >> word;) all.push_back(word);
        return faults_.command(all);
    }
    return "unknown command '" + command +
           "' (known: reset, stats, error, delay, hold, release, change, listing, full, clear)";
}

void Control::poll() {
    struct stat st {};
    if (control_path_.empty() || stat(control_path_.c_str(), &st) != 0 || st.st_size == 0) return;
    answer();
}

void Control::answer() {
    std::lock_guard answering(answer_mutex_);
    std::string error;
    if (!control_path_.empty()) {
        // Taken away by a rename before it is read: a file written into
        // place meanwhile is the next batch, not lost to a truncation.
        const std::string taken = control_path_ + ".taken";
        if (std::rename(control_path_.c_str(), taken.c_str()) == 0) {
            std::ifstream input(taken);
            std::string line;
            while (std::getline(input, line)) {
                std::string message = run_command(line);
                if (!message.empty()) error = message;
            }
            input.close();
            std::remove(taken.c_str());
        }
    }
    {
        std::lock_guard lock(mutex_);
        ++answered_;
        last_error_ = error;
    }
    write_statistics();
}

void Control::refresh() {
    if (device_.version() != written_version_ || faults_.version() != written_fault_version_)
        write_statistics();
}

namespace {

// Replaces `path` whole by what `write` puts out (written beside, then
// renamed), so that a reader never sees half of it.
template <typename Write>
void replace_file(const std::string& path, Write write) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        write(out);
        if (!out) return;
    }
    std::rename(temporary.c_str(), path.c_str());
}

void write_counters(std::ostream& out, const DeviceStatistics& s) {
    out << "requests: " << s.requests << "\n"
        << "bytes: " << s.bytes << "\n"
        << "accesses: " << s.accesses << "\n"
        << "access_time_ns: " << s.access_ns << "\n"
        << "cache_hits: " << s.cache_hits << "\n"
        << "largest_request: " << s.largest_request << "\n"
        << "busy_ns: " << s.busy_ns << "\n"
        << "service_ns: " << s.service_ns << "\n"
        << "max_in_flight: " << s.max_in_flight
        << "\n"
        // From the first request's arrival to the last one's end: the
        // busy time over this says how well a reader kept the disk busy.
        << "span_ns: " << (s.requests ? s.last_end_ns - s.first_arrival_ns : 0) << "\n"
        << "resets: " << s.resets << "\n";
}

}  // namespace

void Control::write_statistics() {
    std::lock_guard lock(mutex_);
    if (statistics_path_.empty()) return;
    written_version_ = device_.version();
    written_fault_version_ = faults_.version();
    const DeviceStatistics s = device_.statistics();
    const DiskModel& model = device_.model();
    // The counters as a reset took them, before the answer that says the
    // reset is done: a reader that saw the answer finds them complete.
    if (taken_) {
        replace_file(statistics_path_ + ".order", [&](std::ostream& out) {
            for (const auto& [device, inode] : taken_first_reads_) out << device << " " << inode << "\n";
        });
        replace_file(statistics_path_ + ".reset", [&](std::ostream& out) {
            write_counters(out, *taken_);
            out << "answered: " << answered_ << "\n";
        });
        taken_.reset();
    }
    replace_file(statistics_path_, [&](std::ostream& out) {
        out << "model: " << model.name << "\n"
            << "description: " << model.description << "\n"
            << "access_ns: " << model.access_ns << "\n"
            << "bytes_per_second: " << static_cast<std::uint64_t>(model.bytes_per_second) << "\n"
            << "in_flight: " << model.in_flight << "\n";
        write_counters(out, s);
        out << "answered: " << answered_ << "\n"
            << faults_.statistics() << "control_error: " << last_error_ << "\n";
    });
}

}  // namespace simdisk
