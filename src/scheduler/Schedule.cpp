/*
 * Turns a plan into successive due times and judges at each check whether the current one has been
 * reached. An interval is first rewritten as relative CRON fields, so both kinds of plan share one
 * parser and one search. NextTime_ links the methods: a reset takes it from the clock, a step
 * searches on from its old value, and a check compares it with the clock and steps it once it is
 * due.
 */
#include "scheduler/Schedule.h"

#include <windows.h>

#include "log/SimpleLog.h"
#include "rtl/Exceptions.h"
#include "scheduler/f_StringUtils.h"

namespace {

unsigned long ThreadId() {
    return static_cast<unsigned long>(::GetCurrentThreadId());
}

std::string RelativePiece(std::int64_t value) {
    return Format("?/%lld", static_cast<long long>(value));
}

// Prepends the field below the ones written so far: its step, or "?" (the
// reference's value) when the interval has none of that unit.
std::string Prepend(std::int64_t value, const std::string& text) {
    return (value > 0 ? RelativePiece(value) + " " : std::string("? ")) + text;
}

}  // namespace

TSchedule::TSchedule() : NextTime_(Now()) {}

std::string TSchedule::IntervalToChron(const std::string& plan) {
    const std::string text = plan.empty() ? std::string("3600") : plan;
    std::int64_t n = 0;
    if (!StringUtils::TryReadDecimal64(text, n)) return text;
    const std::int64_t h = n / 3600;
    const std::int64_t m = (n % 3600) / 60;
    const std::int64_t s = n % 60;
    // Fields run from seconds up to the largest unit in use: 5400 gives h = 1, m = 30, s = 0 and
    // so "? ?/30 ?/1".
    if (h > 0) return Prepend(s, Prepend(m, RelativePiece(h)));
    if (m > 0) return Prepend(s, RelativePiece(m));
    if (s > 0) return RelativePiece(s);
    // Zero and negative intervals also end here, since truncating division leaves none of their
    // parts above 0.
    return std::string();  // every second
}

void TSchedule::SetEventPlan(const std::string& plan) {
    // The stored plan is the converted text: after "60" it reads "? ?/1", so a second "60" is
    // parsed and resets again.
    if (plan == EventPlan_) return;
    const std::string text = IntervalToChron(plan);
    ParseChronSchedule(text, Chron_);
    EventPlan_ = text;
    WriteLog(Format("[%lu]TSchedule.SetEventPlan:%s", ThreadId(), EventPlan_.c_str()));
    ResetSchedule();
}

bool TSchedule::CalcNextTime() {
    // The search starts from the old next time, not the clock, so a late check shifts nothing:
    // 10:00:05 on a five-second plan leads to 10:00:10 even when checked at 10:00:07.
    NextTime_ = NextChronTime(Chron_, NextTime_, StartTime_, EndTime_);
    return !NextTime_.IsZero();
}

bool TSchedule::ResetSchedule() {
    NextTime_ = Now();
    const bool found = CalcNextTime();
    const std::int64_t distance = NextTime_.Milliseconds() - Now().Milliseconds();
    InitialResolution_ = distance < 0 ? -distance : distance;
    WriteLog(Format("[%lu]TSchedule.ResetSchedul InitialResolution:%lld", ThreadId(),
                    static_cast<long long>(InitialResolution_)));
    return found;
}

// The clock reads whole milliseconds, truncated: a reading one millisecond
// short of the next time stands for a moment less than a millisecond away,
// which counts as reached.
bool TSchedule::NextTimeReached(TDateTime now) const {
    return NextTime_.Milliseconds() - now.Milliseconds() <= 1;
}

void TSchedule::CheckSchedule(bool& firstCheck) {
    State_ = ssWaiting;
    const TDateTime now = Now();
    if (EndTime_.Milliseconds() > 0 && now > EndTime_) {
        State_ = ssExpired;
        return;
    }
    if (firstCheck) {
        // A trigger here leaves NextTime_ as it is, so this run comes on top of the planned ones.
        if (now >= StartTime_)
            State_ = ssTriggered;
        else
            NextTime_ = StartTime_;
        firstCheck = false;
        return;
    }
    if (!NextTimeReached(now)) return;
    WriteLog(Format("[%lu]CheckSchedule:%s", ThreadId(), NextTime_.ToString().c_str()));
    const bool found = CalcNextTime();
    WriteLog(Format("[%lu]CheckSchedule next:%s", ThreadId(), NextTime_.ToString().c_str()));
    if (!found) {
        State_ = ssInvalid;
        WriteLog(Format("[%lu]CheckSchedule ssInvalid", ThreadId()));
    } else if (StartTime_.IsZero() || now >= StartTime_) {
        State_ = ssTriggered;
        WriteLog(Format("[%lu]CheckSchedule ssTriggered", ThreadId()));
    }
}
