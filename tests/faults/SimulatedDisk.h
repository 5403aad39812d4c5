// The simulated disk as a Windows test sees it: the script that runs these
// tests mounts one disk, hands its folders and files over in the
// environment, and steers nothing itself. A test puts its fixture in the
// backing folder (so that no page of it is cached before the pass reads it
// through the mount), names the products by their paths on the mount, and
// sets faults through the control file, which the disk takes up within a
// few milliseconds of a rename into place.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace faulttest {

class SimulatedDisk {
public:
    // Reads the environment; Available() is false with Why() when the
    // tests run without a mounted disk.
    SimulatedDisk();

    bool Available() const { return why_.empty(); }
    const std::string& Why() const { return why_; }

    // Both with a trailing backslash.
    const std::string& Backing() const { return backing_; }
    const std::string& Mount() const { return mount_; }
    // The same place on the mount as path in the backing folder.
    std::string OnMount(const std::string& backingPath) const;
    // A path of the mount (or of the backing folder) as the disk's fault
    // patterns name it: "/a/b.bin".
    std::string DiskPath(const std::string& windowsPath) const;

    // Carries out commands and waits for the disk's answer; throws with the
    // disk's message when it refused one.
    void Command(const std::vector<std::string>& lines) const;
    std::map<std::string, std::string> Statistics() const;
    std::uint64_t Statistic(const std::string& name) const;
    // Waits until a statistic reaches at least value; false after timeoutMs.
    bool WaitForStatistic(const std::string& name, std::uint64_t value, unsigned long timeoutMs) const;

private:
    std::string why_;
    std::string backing_, mount_, control_, statistics_;
};

}  // namespace faulttest
