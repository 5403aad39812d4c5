// The C hosts built against the shipped header, run over a fixture machine
// with two products in the repository: their exit code, and in the debug log
// that the single pass (limited to one product) and the service's first pass
// (over both) read the products' files, and that the library was unloaded.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "HostFixture.h"

using hosttest::HostFixture;
using hosttest::HostRun;

namespace {

class CHosts : public testing::Test {
protected:
    void SetUp() override {
        machine.InstallRepository(
            {{"P1", machine.MakeProduct("Prod")}, {"P2", machine.MakeProduct("Other")}});
    }

    // What a host's run left in the log: the single pass for P1, then the
    // service's first pass over both products.
    static void ExpectPassAndServiceRead(const HostRun& run) {
        EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:P1"), 1) << "the single pass";
        EXPECT_EQ(hosttest::CountMessages(run, "MainPrefetch FilterPID:"), 1) << "the service's pass";
        // The service's pass takes the folders in sorted order.
        EXPECT_EQ(hosttest::FilesRead(run), (std::vector<std::string>{"Prod.bin", "Other.bin", "Prod.bin"}));
    }

    HostFixture machine;
};

}  // namespace

TEST_F(CHosts, TheRunTimeLinkedHostRunsAPassStartsAndStopsTheServiceAndFreesTheLibrary) {
    machine.UseHostProgram("minimal_host.exe");
    const HostRun run = machine.Run({"P1"});
    EXPECT_EQ(run.exitCode, 0u) << (run.steps.empty() ? std::string() : run.steps.back());
    EXPECT_EQ(run.steps,
              (std::vector<std::string>{"pass done", "service started", "service stopped", "library freed"}));
    ExpectPassAndServiceRead(run);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_EQ(run.messages.back().find("<<===="), 0u) << "FreeLibrary ran the unload";
}

TEST_F(CHosts, TheLoadTimeLinkedHostBindsTheExportsThroughTheImportLibrary) {
    // Beside the fixture's copy of the library, which the loader takes first.
    const std::string host = machine.Root() + "bin\\linked_host.exe";
    ASSERT_TRUE(::CopyFileA(LINKED_HOST_EXE, host.c_str(), FALSE));
    machine.UseHostProgram(host);
    const HostRun run = machine.Run({"P1"});
    EXPECT_EQ(run.exitCode, 0u) << "2: the loader bound another copy of the library";
    ExpectPassAndServiceRead(run);
}
