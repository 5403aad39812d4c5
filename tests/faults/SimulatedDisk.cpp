/*
 * Drives a simulated disk through two files: commands go out in a control file, and counters and
 * errors come back in a statistics file of "name: value" lines. Their paths, the backing folder
 * and the mount are taken from the environment at construction, which leaves a reason in why_ when
 * one is absent. Command joins both directions: it hands its lines over, then polls the statistics
 * until the disk has answered. The path methods translate between backing folder, mount and the
 * disk's own names.
 */
#include "SimulatedDisk.h"

#include <windows.h>

#include <stdexcept>

#include "support/TestSupport.h"

namespace faulttest {

namespace {

// A value too long for the buffer comes back empty, just like an unset one: the call then returns
// the size it needs, which fails the length test.
std::string Environment(const char* name) {
    char value[MAX_PATH * 2] = {};
    const DWORD length = ::GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// The closing backslash makes the prefix tests below end at a folder boundary, so "C:\b\" does not
// match "C:\bin\x". Empty stays empty, or the constructor could not tell that the variable is
// absent.
std::string WithBackslash(std::string path) {
    if (!path.empty() && path.back() != '\\') path += '\\';
    return path;
}

}  // namespace

SimulatedDisk::SimulatedDisk()
    : backing_(WithBackslash(Environment("SIMDISK_FAULT_BACKING"))),
      mount_(WithBackslash(Environment("SIMDISK_FAULT_MOUNT"))),
      control_(Environment("SIMDISK_FAULT_CONTROL")),
      statistics_(Environment("SIMDISK_FAULT_STATS")) {
    const std::string skipped = Environment("SIMDISK_FAULT_SKIPPED");
    if (!skipped.empty())
        why_ = skipped;
    else if (backing_.empty() || mount_.empty() || control_.empty() || statistics_.empty())
        why_ = "no simulated disk: run these tests through tests/faults/disk-faults-test.sh";
}

std::string SimulatedDisk::OnMount(const std::string& backingPath) const {
    if (backingPath.compare(0, backing_.size(), backing_) != 0)
        throw std::runtime_error(backingPath + " is not in the backing folder");
    return mount_ + backingPath.substr(backing_.size());
}

// With a mount of "S:\", "S:\Prod\many\" becomes "/Prod/many", while the mount itself stays "/".
std::string SimulatedDisk::DiskPath(const std::string& windowsPath) const {
    std::string relative;
    if (windowsPath.compare(0, mount_.size(), mount_) == 0)
        relative = windowsPath.substr(mount_.size());
    else if (windowsPath.compare(0, backing_.size(), backing_) == 0)
        relative = windowsPath.substr(backing_.size());
    else
        throw std::runtime_error(windowsPath + " is not on the simulated disk");
    std::string path = "/";
    for (char c : relative) path += c == '\\' ? '/' : c;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void SimulatedDisk::Command(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    // Must be read before the hand-over: a quick answer counted in it would leave the wait below
    // expecting one more.
    const std::uint64_t before = Statistic("answered");
    // Written aside and renamed into place, so that the control file does not appear half written.
    const std::string next = control_ + ".next";
    testsupport::WriteFileBytes(next, text);
    if (!::MoveFileExA(next.c_str(), control_.c_str(), MOVEFILE_REPLACE_EXISTING))
        throw std::runtime_error("cannot hand commands to the disk: " + control_);
    if (!WaitForStatistic("answered", before + 1, 20000))
        throw std::runtime_error("the simulated disk did not answer " + text);
    const std::string error = Statistics()["control_error"];
    if (!error.empty()) throw std::runtime_error("the simulated disk refused " + text + ": " + error);
}

std::map<std::string, std::string> SimulatedDisk::Statistics() const {
    std::map<std::string, std::string> fields;
    // The file is replaced whole; a read that meets the moment of the
    // rename is made again.
    for (int attempt = 0; attempt < 50 && fields.empty(); ++attempt) {
        std::string text;
        try {
            text = testsupport::ReadFileBytes(statistics_);
        } catch (...) {
            ::Sleep(10);
            continue;
        }
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            const std::size_t colon = line.find(": ");
            if (colon != std::string::npos)
                fields[line.substr(0, colon)] = line.substr(colon + 2);
            else if (!line.empty() && line.back() == ':')
                fields[line.substr(0, line.size() - 1)] = "";
            start = end + 1;
        }
    }
    return fields;
}

// An absent field, or statistics that stayed unreadable, counts as 0.
std::uint64_t SimulatedDisk::Statistic(const std::string& name) const {
    const auto fields = Statistics();
    const auto found = fields.find(name);
    return found == fields.end() ? 0 : std::stoull(found->second);
}

bool SimulatedDisk::WaitForStatistic(const std::string& name, std::uint64_t value,
                                     unsigned long timeoutMs) const {
    const DWORD start = ::GetTickCount();
    while (Statistic(name) < value) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        if (::GetTickCount() - start > timeoutMs) return false;
        ::Sleep(10);
    }
    return true;
}

}  // namespace faulttest
