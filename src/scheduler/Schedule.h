// The schedule of one scheduled event: its plan (an interval in seconds or a
// CRON text), the plan's parsed form, the next trigger time and the state of
// the last check. The event's schedule thread asks it once per cycle whether
// the event is due. No lock: the owner sets the plan before the schedule
// thread starts, and from then on only that thread uses the schedule.
#pragma once

#include <cstdint>
#include <string>

#include "rtl/DateTime.h"
#include "scheduler/ChronSchedule.h"

enum TScheduleState : std::uint8_t {
    ssWaiting = 0,    // nothing to do this time
    ssTriggered = 1,  // the event is due now
    ssInvalid = 2,    // the next time was due, and no later time exists
    ssExpired = 3,    // the end time has passed
};

class TSchedule {
public:
    TSchedule();

    // The CRON text for a plan: an interval (optional sign and decimal
    // digits) becomes relative fields, anything else is returned unchanged.
    // The empty plan stands for "3600".
    static std::string IntervalToChron(const std::string& plan);

    // Sets a new plan and resets. The plan equal to the stored one changes
    // nothing. Parse errors reach the caller and leave the plan, the next
    // time and the resolution as they were.
    void SetEventPlan(const std::string& plan);
    // Re-bases the next time on the current time; true when one was found.
    bool ResetSchedule();
    // Moves the next time on by one step of the plan; true when one was found.
    bool CalcNextTime();
    // Sets State for the current time. firstCheck belongs to the caller: the
    // first check of an activation triggers at once and clears it.
    void CheckSchedule(bool& firstCheck);

    const std::string& EventPlan() const { return EventPlan_; }
    TDateTime EndTime() const { return EndTime_; }
    void SetEndTime(TDateTime value) { EndTime_ = value; }
    TDateTime NextTime() const { return NextTime_; }
    TDateTime StartTime() const { return StartTime_; }
    void SetStartTime(TDateTime value) { StartTime_ = value; }
    const TChronSchedule& Chron() const { return Chron_; }
    TScheduleState State() const { return State_; }
    // Milliseconds from the last reset to the next time it found.
    std::int64_t InitialResolution() const { return InitialResolution_; }

private:
    bool NextTimeReached(TDateTime now) const;

    std::string EventPlan_;
    TDateTime EndTime_;
    TDateTime NextTime_;
    TDateTime StartTime_;
    TChronSchedule Chron_{};
    TScheduleState State_ = ssWaiting;
    std::int64_t InitialResolution_ = 0;
};
