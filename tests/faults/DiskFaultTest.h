// The base of every disk-fault case: a machine (HostFixture) whose folders
// lie in the simulated disk's backing folder, products named by their paths
// on the mount, and every fault cleared when the case ends. Without a
// mounted disk each case is skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "HostFixture.h"
#include "SimulatedDisk.h"

namespace faulttest {

class DiskFaultTest : public testing::Test {
protected:
    void SetUp() override {
        if (!disk.Available()) GTEST_SKIP() << disk.Why();
        machine = std::make_unique<hosttest::HostFixture>(disk.Backing());
    }
    void TearDown() override {
        if (disk.Available()) disk.Command({"clear"});
    }

    // A file of size bytes below the machine, written in the backing folder;
    // returns its path on the mount.
    std::string DataFile(const std::string& relative, long long size) const {
        const std::string path = machine->WriteFile(relative, "");
        hosttest::WriteSparseFile(path, size);
        return disk.OnMount(path);
    }
    // A product folder with the given list; its path on the mount.
    std::string Product(const std::string& relative, const std::string& list) const {
        machine->WriteFile(relative + "/QXPrefetch/list.spf", list);
        return disk.OnMount(machine->Root() + Backslashed(relative) + "\\");
    }
    // The disk's name of a path below the machine.
    std::string DiskName(const std::string& relative) const {
        return disk.DiskPath(machine->Root() + Backslashed(relative));
    }
    static std::string Backslashed(std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }
    static bool Contains(const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // Messages that say a pass or a list ended by an error.
    static int ErrorMessages(const hosttest::HostRun& run) {
        int count = 0;
        for (const std::string& message : run.messages)
            count += message.find("Exception") != std::string::npos;
        return count;
    }

    SimulatedDisk disk;
    std::unique_ptr<hosttest::HostFixture> machine;
};

}  // namespace faulttest
