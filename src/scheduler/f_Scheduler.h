// The scheduler subsystem's interface: CRON-style plans with relative
// fields, the schedule that tells an event when it is due, the scheduled
// event with its threads, and the interval meter they time their waits with.
#pragma once

#include "scheduler/ChronSchedule.h"
#include "scheduler/IntervalMeter.h"
#include "scheduler/Schedule.h"
#include "scheduler/ScheduledEvent.h"

namespace Scheduler {
// The thread that loads the library calls Initialize: it becomes the main
// thread that runs the hand-overs of the event's threads.
void Initialize();
void Finalize();
}  // namespace Scheduler
