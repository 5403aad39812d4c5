// A service pass on a system before Vista: the image path maps and touches
// each image as it always did, and no handle is given the I/O priority
// hint, which such a system does not have (Wine reports Windows XP to this
// test executable but still exports the call, so the path itself must
// leave it out).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "PreReaderTestSupport.h"
#include "prereader/DarirAraDadadu.h"
#include "prereader/PreReadTesting.h"

namespace {

std::atomic<int> hintsAsked{0};
void CountHint(void*, bool, unsigned long) {
    ++hintsAsked;
}

TEST(PacedImagePathTest, AServicePassMapsImagesWithoutTheIoPriorityHint) {
    ASSERT_LT(GetOSVersion(), 6.0) << "this case needs the image path";
    prereader_testing::SetIoHintObserver(&CountHint);
    pretest::FixtureFolder folder;
    const std::string image = folder.WriteFile("app.dll", testsupport::ReadFileBytes(PROJECT_DLL_PATH));
    const pretest::LogCapture log;
    {
        const PreReadPassScope share(LocalFixedDriveTest(), ppBackground);
        PreReadImageFromPF(pretest::ListOf({image}), folder.Path());
    }
    prereader_testing::SetIoHintObserver(nullptr);
    EXPECT_EQ(hintsAsked.load(), 0);
    const std::vector<std::string> messages = log.Messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "PreReadImage LoadLibraryExA: " + image), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "PreRead pauses: 0, 0 ms in all"), 1);
}

}  // namespace
