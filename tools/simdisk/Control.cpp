// The control file's commands and the statistics file. The statistics file
// is replaced whole (written beside it, then renamed), so that a reader
// never sees half of it.
#include "Control.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace simdisk {

int FaultPlan::before_read(const char*, std::uint64_t, std::uint64_t) const {
    return 0;
}

Control::Control(Device& device, std::string control_path, std::string statistics_path)
    : device_(device), control_path_(std::move(control_path)), statistics_path_(std::move(statistics_path)) {}

std::string Control::run_command(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command.empty() || command[0] == '#') return "";
    if (command == "reset") {
        device_.reset();
        return "";
    }
    if (command == "stats") return "";
    return "unknown command '" + command + "' (known: reset, stats)";
}

void Control::answer() {
    std::string error;
    if (!control_path_.empty()) {
        std::ifstream input(control_path_);
        std::string line;
        while (std::getline(input, line)) {
            std::string message = run_command(line);
            if (!message.empty()) error = message;
        }
        input.close();
        std::ofstream(control_path_, std::ios::trunc);
    }
    {
        std::lock_guard lock(mutex_);
        ++answered_;
        last_error_ = error;
    }
    write_statistics();
}

void Control::refresh() {
    if (device_.version() != written_version_) write_statistics();
}

void Control::write_statistics() {
    std::lock_guard lock(mutex_);
    if (statistics_path_.empty()) return;
    written_version_ = device_.version();
    const DeviceStatistics s = device_.statistics();
    const DiskModel& model = device_.model();
    const std::string temporary = statistics_path_ + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "model: " << model.name << "\n"
            << "description: " << model.description << "\n"
            << "access_ns: " << model.access_ns << "\n"
            << "bytes_per_second: " << static_cast<std::uint64_t>(model.bytes_per_second) << "\n"
            << "in_flight: " << model.in_flight << "\n"
            << "requests: " << s.requests << "\n"
            << "bytes: " << s.bytes << "\n"
            << "accesses: " << s.accesses << "\n"
            << "largest_request: " << s.largest_request << "\n"
            << "busy_ns: " << s.busy_ns << "\n"
            << "service_ns: " << s.service_ns << "\n"
            << "max_in_flight: " << s.max_in_flight
            << "\n"
            // From the first request's arrival to the last one's end: the
            // busy time over this says how well a reader kept the disk busy.
            << "span_ns: " << (s.requests ? s.last_end_ns - s.first_arrival_ns : 0) << "\n"
            << "resets: " << s.resets << "\n"
            << "answered: " << answered_ << "\n"
            << "control_error: " << last_error_ << "\n";
        if (!out) return;
    }
    std::rename(temporary.c_str(), statistics_path_.c_str());
}

}  // namespace simdisk
