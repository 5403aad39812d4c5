// The scheduler subsystem's interface: CRON-style plans with relative
// fields and the schedule that tells an event when it is due.
#pragma once

#include "scheduler/ChronSchedule.h"
#include "scheduler/Schedule.h"
