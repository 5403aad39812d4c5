// Small helpers shared by the scheduler tests: date-times from text and the
// chain of successive trigger times of a plan.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scheduler/f_Scheduler.h"

namespace chrontest {

inline TDateTime At(const std::string& text) {
    TDateTime result;
    if (!TDateTime::TryParse(text, result)) ADD_FAILURE() << "bad date-time in test: " << text;
    return result;
}

inline TChronSchedule Parse(const std::string& plan) {
    TChronSchedule schedule{};
    ParseChronSchedule(plan, schedule);
    return schedule;
}

inline std::string Show(TDateTime t) {
    return t.IsZero() ? std::string("none") : t.ToString();
}

// Up to count trigger times, each computed from the previous one; stops after
// the first "none".
inline std::vector<std::string> Chain(const TChronSchedule& schedule, TDateTime from, std::size_t count,
                                      TDateTime start = TDateTime(), TDateTime end = TDateTime()) {
    std::vector<std::string> results;
    TDateTime t = from;
    while (results.size() < count) {
        t = NextChronTime(schedule, t, start, end);
        results.push_back(Show(t));
        if (t.IsZero()) break;
    }
    return results;
}

}  // namespace chrontest
