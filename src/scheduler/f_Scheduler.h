// The scheduler subsystem's interface: CRON-style plans with relative
// fields, the schedule that tells an event when it is due, the scheduled
// event with its threads, and the interval meter they time their waits with.
#pragma once

#include "scheduler/ChronSchedule.h"
#include "scheduler/IntervalMeter.h"
#include "scheduler/Schedule.h"
#include "scheduler/ScheduledEvent.h"

// The event's threads hand calls over to the main thread of the thread layer
// (rtl/Thread.h): the thread that ran ThreadUnit::Initialize.
