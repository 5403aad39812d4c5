// The schedule: plan strings turned into CRON text, setting a plan, and the
// checking rules against a controlled clock, with the log lines they write.
#include <windows.h>

#include "ChronTestSupport.h"
#include "rtl/Exceptions.h"
#include "support/LogCapture.h"

using chrontest::At;
using testsupport::LogCapture;

namespace {

// The debug log is process-wide: switched on once for the whole executable.
class DebugLogEnvironment : public testing::Environment {
public:
    // The capture is created here, not when the environment is registered, and lives until
    // TearDown. The tests hold no capture of their own and read the log through static calls, so
    // it has to exist before the first test runs.
    void SetUp() override { log_ = std::make_unique<LogCapture>(); }
    void TearDown() override { log_.reset(); }

private:
    std::unique_ptr<LogCapture> log_;
};

// The initialiser of a namespace-scope constant registers the environment before RUN_ALL_TESTS.
// GoogleTest takes ownership of the pointer, so nothing here may delete it.
const testing::Environment* const kDebugLog = testing::AddGlobalTestEnvironment(new DebugLogEnvironment);

// Uses the id of the calling thread, so an expected line matches only if the schedule logged on
// the test's own thread.
std::string Tagged(const std::string& message) {
    return "[" + std::to_string(::GetCurrentThreadId()) + "]" + message;
}

// A clock the test sets; restored to the system clock afterwards.
class ScheduleTest : public testing::Test {
protected:
    void SetUp() override {
        // The lambda reads now_ on each call, so SetNow also moves the clock for a schedule that
        // already exists. It holds the fixture's this pointer, so TearDown must take it out before
        // the fixture is destroyed.
        SetClockForTesting([this] { return now_; });
    }
    void TearDown() override { SetClockForTesting(nullptr); }
    void SetNow(const std::string& text) { now_ = At(text); }
    void SetNow(TDateTime t) { now_ = t; }

    // Tests that leave the clock alone start here. The plan 3900 is 1 hour 5 minutes, which gives
    // the next time 11:05:00 used throughout.
    TDateTime now_ = At("2024-06-15 10:00:00");
};

TEST(IntervalToChron, TurnsIntervalsIntoRelativeFieldsAndKeepsCronText) {
    // Fields run seconds, minutes, hours, and a zero part becomes a bare question mark: 7230 is 2
    // hours, 0 minutes, 30 seconds. Trailing parts that are zero are left out, as for 90, while
    // 86400 stays 24 hours and gets no day field. Zero and negative numbers give an empty plan,
    // but empty text gives one hour.
    const std::pair<const char*, const char*> cases[] = {
        {"3900", "? ?/5 ?/1"},   {"3600", "? ? ?/1"}, {"7230", "?/30 ? ?/2"},
        {"90", "?/30 ?/1"},      {"45", "?/45"},      {"86400", "? ? ?/24"},
        {"3661", "?/1 ?/1 ?/1"}, {"0", ""},           {"-5", ""},
        {"+30", "?/30"},         {"", "? ? ?/1"},     {"0 30 8 * * 1-5 *", "0 30 8 * * 1-5 *"},
        {"30 ", "30 "},  // not a whole number: taken as CRON text
        {"1e3", "1e3"},
    };
    for (const auto& [plan, chron] : cases)
        EXPECT_EQ(TSchedule::IntervalToChron(plan), chron) << "plan " << plan;
}

TEST_F(ScheduleTest, ANewScheduleWaitsFromItsCreationTime) {
    TSchedule schedule;
    // Exact equality holds because the test clock stands still between creation and this check.
    EXPECT_EQ(schedule.NextTime(), now_);
    EXPECT_EQ(schedule.State(), ssWaiting);
    EXPECT_EQ(schedule.EventPlan(), "");
    EXPECT_EQ(schedule.InitialResolution(), 0);
}

TEST_F(ScheduleTest, ASingleNumberIsAnIntervalNeverASecondOfTheMinute) {
    // Starting at second 10 separates the two readings: an interval of 30 gives 10:00:40, second
    // 30 of the minute would give 10:00:30.
    SetNow("2024-06-15 10:00:10");
    TSchedule schedule;
    schedule.SetEventPlan("30");
    EXPECT_EQ(schedule.NextTime(), At("2024-06-15 10:00:40"));
}

TEST_F(ScheduleTest, SettingAPlanConvertsParsesResetsAndLogs) {
    // The half second shows that the next time falls on a whole second. The resolution is what
    // remains until then: 3900000 - 500 = 3899500 ms.
    SetNow("2024-06-15 10:00:00.500");
    TSchedule schedule;
    const std::uint64_t offset = LogCapture::Mark();
    schedule.SetEventPlan("3900");
    EXPECT_EQ(schedule.EventPlan(), "? ?/5 ?/1");
    EXPECT_EQ(schedule.NextTime(), At("2024-06-15 11:05:00"));
    EXPECT_EQ(schedule.InitialResolution(), 3899500);
    EXPECT_EQ(LogCapture::MessagesSince(offset),
              (std::vector<std::string>{Tagged("TSchedule.SetEventPlan:? ?/5 ?/1"),
                                        Tagged("TSchedule.ResetSchedul InitialResolution:3899500")}));
}

TEST_F(ScheduleTest, TheSameIntervalAgainResetsButTheStoredCronTextChangesNothing) {
    TSchedule schedule;
    schedule.SetEventPlan("3900");
    // Moving the clock makes a reset visible: 10:30 plus 1:05 is 11:35. The two log lines are the
    // plan line and the reset line.
    SetNow("2024-06-15 10:30:00");
    std::uint64_t offset = LogCapture::Mark();
    schedule.SetEventPlan("3900");
    EXPECT_EQ(schedule.NextTime(), At("2024-06-15 11:35:00"));
    EXPECT_EQ(LogCapture::MessagesSince(offset).size(), 2u);

    SetNow("2024-06-15 10:45:00");
    offset = LogCapture::Mark();
    // This text equals the stored plan, so the call has no effect. A reset at 10:45 would have
    // moved the next time to 11:50.
    schedule.SetEventPlan("? ?/5 ?/1");
    EXPECT_EQ(schedule.NextTime(), At("2024-06-15 11:35:00"));
    EXPECT_TRUE(LogCapture::MessagesSince(offset).empty());
}

TEST_F(ScheduleTest, TheEmptyPlanIsNothingOnANewScheduleAndAnHourOtherwise) {
    TSchedule schedule;
    const std::uint64_t offset = LogCapture::Mark();
    // A new schedule already holds the empty plan, so this is no change and the one-hour default
    // does not come in.
    schedule.SetEventPlan("");
    EXPECT_EQ(schedule.EventPlan(), "");
    EXPECT_TRUE(LogCapture::MessagesSince(offset).empty());

    // Any stored plan will do here; it makes the empty text that follows a change, which then
    // becomes one hour.
    schedule.SetEventPlan("45");
    schedule.SetEventPlan("");
    EXPECT_EQ(schedule.EventPlan(), "? ? ?/1");
    EXPECT_EQ(schedule.NextTime(), At("2024-06-15 11:00:00"));
}

TEST_F(ScheduleTest, AParseErrorKeepsPlanNextTimeAndResolution) {
    TSchedule schedule;
    schedule.SetEventPlan("3900");
    // With the clock moved on, a reset by mistake would show as 11:15. The second bad plan also
    // proves that the first failure left the schedule usable.
    SetNow("2024-06-15 10:10:00");
    for (const char* bad : {"? ? ? ? ? ? ?", "0 MON"}) {
        EXPECT_THROW(schedule.SetEventPlan(bad), EConvertError) << bad;
        EXPECT_EQ(schedule.EventPlan(), "? ?/5 ?/1");
        EXPECT_EQ(schedule.NextTime(), At("2024-06-15 11:05:00"));
        EXPECT_EQ(schedule.InitialResolution(), 3900000);
    }
}

TEST_F(ScheduleTest, TheFirstCheckTriggersAtOnceWithoutLogging) {
    TSchedule schedule;
    schedule.SetEventPlan("3900");
    // The flag is passed by reference: true asks for the immediate trigger, and the check clears
    // it once that is used up.
    bool firstCheck = true;
    const std::uint64_t offset = LogCapture::Mark();
    schedule.CheckSchedule(firstCheck);
    EXPECT_EQ(schedule.State(), ssTriggered);
    EXPECT_FALSE(firstCheck);
    // The immediate trigger does not use up the planned time, which stays at 11:05.
    EXPECT_EQ(schedule.NextTime(), At("2024-06-15 11:05:00"));
    EXPECT_TRUE(LogCapture::MessagesSince(offset).empty());
    // The next check waits for the next time.
    schedule.CheckSchedule(firstCheck);
    EXPECT_EQ(schedule.State(), ssWaiting);
}

TEST_F(ScheduleTest, TheFirstCheckBeforeTheStartTimeWaitsForIt) {
    TSchedule schedule;
    schedule.SetEventPlan("3900");
    // The start lies after the planned 11:05, so the first check moves the next time to the start
    // itself, not to one interval after it.
    schedule.SetStartTime(At("2024-06-15 12:00:00"));
    bool firstCheck = true;
    schedule.CheckSchedule(firstCheck);
    EXPECT_EQ(schedule.State(), ssWaiting);
    EXPECT_FALSE(firstCheck);
    EXPECT_EQ(schedule.NextTime(), At("2024-06-15 12:00:00"));
    // A first check at the start time itself triggers.
    SetNow("2024-06-15 12:00:00");
    // The earlier check cleared the flag, so it is set again to repeat a first check.
    firstCheck = true;
    schedule.CheckSchedule(firstCheck);
    EXPECT_EQ(schedule.State(), ssTriggered);
}

TEST_F(ScheduleTest, TheNextTimeIsReachedWithinAMillisecond) {
    TSchedule schedule;
    schedule.SetEventPlan("3900");
    // False from the outset rules out the immediate trigger, leaving only the comparison with the
    // next time.
    bool firstCheck = false;
    const TDateTime next = At("2024-06-15 11:05:00");
    // The clock reads whole milliseconds: one short stands for less than a
    // millisecond away. Two short is still ahead.
    SetNow(next.AddMilliseconds(-2));
    schedule.CheckSchedule(firstCheck);
    EXPECT_EQ(schedule.State(), ssWaiting);
    EXPECT_EQ(schedule.NextTime(), next);

    SetNow(next.AddMilliseconds(-1));
    const std::uint64_t offset = LogCapture::Mark();
    schedule.CheckSchedule(firstCheck);
    EXPECT_EQ(schedule.State(), ssTriggered);
    // The step counts from the planned 11:05:00, not from the clock's 11:04:59.999, so early
    // checks cause no drift.
    EXPECT_EQ(schedule.NextTime(), At("2024-06-15 12:10:00"));
    EXPECT_EQ(LogCapture::MessagesSince(offset),
              (std::vector<std::string>{Tagged("CheckSchedule:2024-06-15 11:05:00"),
                                        Tagged("CheckSchedule next:2024-06-15 12:10:00"),
                                        Tagged("CheckSchedule ssTriggered")}));
}

TEST_F(ScheduleTest, AfterAPauseEachCheckCatchesUpOneStep) {
    TSchedule schedule;
    schedule.SetEventPlan("3900");
    bool firstCheck = false;
    SetNow("2024-06-15 14:00:00");
    const char* expected[] = {"2024-06-15 12:10:00", "2024-06-15 13:15:00", "2024-06-15 14:20:00"};
    // The times due at 11:05, 12:10 and 13:15 each trigger once, and each check advances by 1:05.
    // Only 14:20 lies ahead of the clock, so the fourth check waits.
    for (const char* next : expected) {
        schedule.CheckSchedule(firstCheck);
        EXPECT_EQ(schedule.State(), ssTriggered);
        EXPECT_EQ(schedule.NextTime(), At(next));
    }
    schedule.CheckSchedule(firstCheck);
    EXPECT_EQ(schedule.State(), ssWaiting);
}

TEST_F(ScheduleTest, TheLastTimeOfAPlanGivesInvalid) {
    SetNow("2024-12-31 23:00:00");
    TSchedule schedule;
    // The year field leaves this plan a single time, so the step after it finds no successor.
    schedule.SetEventPlan("0 0 0 1 1 * 2025");
    EXPECT_EQ(schedule.NextTime(), At("2025-01-01 00:00:00"));
    SetNow("2025-01-01 00:00:00");
    bool firstCheck = false;
    const std::uint64_t offset = LogCapture::Mark();
    schedule.CheckSchedule(firstCheck);
    // The time was due, yet the state is ssInvalid and not ssTriggered, because no next time
    // exists. The zero date-time marks that and is logged as 1899-12-30.
    EXPECT_EQ(schedule.State(), ssInvalid);
    EXPECT_TRUE(schedule.NextTime().IsZero());
    EXPECT_EQ(LogCapture::MessagesSince(offset),
              (std::vector<std::string>{Tagged("CheckSchedule:2025-01-01 00:00:00"),
                                        Tagged("CheckSchedule next:1899-12-30 00:00:00"),
                                        Tagged("CheckSchedule ssInvalid")}));
}

TEST_F(ScheduleTest, APlanWithoutFurtherTimeFindsNoneOnReset) {
    SetNow("2025-06-01 08:00:00");
    TSchedule schedule;
    const std::uint64_t offset = LogCapture::Mark();
    schedule.SetEventPlan("0 0 0 1 1 * 2025");
    // Setting an exhausted plan does not throw; the lack of a time shows in this result and in the
    // zero next time. This second reset logs as well, so the test looks at the last line only.
    EXPECT_FALSE(schedule.ResetSchedule());
    EXPECT_TRUE(schedule.NextTime().IsZero());
    // The distance from the zero date-time to now.
    EXPECT_EQ(schedule.InitialResolution(), now_.Milliseconds());
    EXPECT_EQ(LogCapture::MessagesSince(offset).back(),
              Tagged("TSchedule.ResetSchedul InitialResolution:" + std::to_string(now_.Milliseconds())));
}

TEST_F(ScheduleTest, ThePassedEndTimeExpires) {
    TSchedule schedule;
    schedule.SetEventPlan("3900");
    schedule.SetEndTime(At("2024-06-15 12:00:00"));
    bool firstCheck = true;
    SetNow("2024-06-15 12:00:00.001");
    schedule.CheckSchedule(firstCheck);
    EXPECT_EQ(schedule.State(), ssExpired);
    EXPECT_TRUE(firstCheck);  // the first check has not happened
    // The end time itself is still inside the plan.
    SetNow("2024-06-15 12:00:00");
    // Expiry is not final: with the clock back at the end time the same schedule triggers, and
    // only now is the flag cleared.
    schedule.CheckSchedule(firstCheck);
    EXPECT_EQ(schedule.State(), ssTriggered);
    EXPECT_FALSE(firstCheck);
}

TEST_F(ScheduleTest, ADueTimeBeforeTheStartTimeDoesNotTrigger) {
    TSchedule schedule;
    schedule.SetEventPlan("3900");
    schedule.SetStartTime(At("2024-06-15 13:00:00"));
    bool firstCheck = false;
    SetNow("2024-06-15 11:05:00");
    schedule.CheckSchedule(firstCheck);
    // 11:05 is due but lies before the start, so it is skipped. Unlike on a first check, the next
    // time is one interval past the start: 13:00 plus 1:05.
    EXPECT_EQ(schedule.State(), ssWaiting);
    // The step was taken from the start time.
    EXPECT_EQ(schedule.NextTime(), At("2024-06-15 14:05:00"));
}

TEST_F(ScheduleTest, AScheduleWithoutAPlanFindsNoTime) {
    TSchedule schedule;
    EXPECT_FALSE(schedule.ResetSchedule());
    EXPECT_TRUE(schedule.NextTime().IsZero());
    bool firstCheck = true;
    // The first check triggers even with a zero next time, as it does not depend on one. The check
    // after it needs a next time and ends in ssInvalid.
    schedule.CheckSchedule(firstCheck);
    EXPECT_EQ(schedule.State(), ssTriggered);
    schedule.CheckSchedule(firstCheck);
    EXPECT_EQ(schedule.State(), ssInvalid);
}

}  // namespace
