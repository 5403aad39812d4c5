// A single pass (MainPrefetch's manager) waited for on a thread other than
// the library's main thread, while the main thread is busy outside the
// library, as a host's loading thread usually is: when the system refuses a
// thread, the wait must come back by itself, not when the main thread next
// waits inside the library.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "PreReaderTestSupport.h"
#include "entry/PreReaderMain.h"
#include "rtl/Handles.h"
#include "rtl/Thread.h"

namespace {

// A refused pass costs milliseconds; this only tells a return from a hang.
constexpr DWORD kPrompt = 10000;

class SinglePassOffTheMainThread : public ::testing::Test {
protected:
    void SetUp() override { ThreadUnit::Initialize(); }  // this thread is the main thread
    void TearDown() override {
        SetThreadCreationsAllowedForTesting(-1);
        ThreadUnit::Finalize();
    }
};

// MainPrefetch's body on a thread of its own, keeping what left it.
struct SinglePassCall {
    std::string error;
    static DWORD WINAPI Run(void* parameter) {
        auto* call = static_cast<SinglePassCall*>(parameter);
        try {
            TPreReaderManager manager(true, "NoSuchProduct");
            manager.WaitForSinglePass();
        } catch (const std::exception& error) {
            call->error = error.what();
        }
        return 0;
    }
};

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

TEST_F(SinglePassOffTheMainThread, ReturnsPromptlyWithoutAPassWhenTheSystemRefusesAThread) {
    const struct {
        const char* refused;
        int allowed;              // thread creations before the refusal
        const char* errorPrefix;  // of what leaves the manager's set-up; "" for none
    } cases[] = {
        {"the schedule thread", 0, "Thread creation error: "},
        {"the pass's worker thread", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        const pretest::LogCapture log;
        SinglePassCall call;
        SetThreadCreationsAllowedForTesting(c.allowed);
        UniqueKernelHandle caller(::CreateThread(nullptr, 0, &SinglePassCall::Run, &call, 0, nullptr));
        ASSERT_TRUE(caller);
        // A plain wait: this thread is not inside the library meanwhile.
        const DWORD result = ::WaitForSingleObject(caller.Get(), kPrompt);
        SetThreadCreationsAllowedForTesting(-1);
        if (result != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the single pass waited for the main thread";
            // Let it go, so that nothing of it outlives the test.
            WaitServicingHandOvers(caller.Get(), INFINITE);
            continue;
        }
        if (*c.errorPrefix) {
            EXPECT_EQ(call.error.rfind(c.errorPrefix, 0), 0u) << call.error;
        } else {
            EXPECT_EQ(call.error, "");
        }
        const std::vector<std::string> lines = log.Messages();
        EXPECT_FALSE(Contains(lines, "MainPrefetch FilterPID:")) << "a pass ran";
        if (c.allowed > 0) {
            EXPECT_TRUE(Contains(lines, "TWorkerThread.Create")) << "the pass was due";
        }
    }
}

}  // namespace
