// The CRON-style plan of a scheduled event: seven fields, seconds first and
// year last, where a field written with "?" is relative (taken from the
// reference moment and moved on by its step). This file holds the parsed
// form, the parser, the value arithmetic of one field and the search for the
// next trigger time. Everything here is pure computation: no clock, no log.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rtl/DateTime.h"

// One parsed field.
struct TChronEntry {
    std::int32_t MinValue = 0;
    std::int32_t MaxValue = 0;
    // Distance between allowed values; for a relative field the advance per
    // trigger, which may be 0.
    std::int32_t Step = 0;
    bool Relative = false;
    // Explicit allowed values, ascending; empty unless the field was a list
    // or a single number.
    std::vector<std::int32_t> Values;

    friend bool operator==(const TChronEntry&, const TChronEntry&) = default;
};

// Positions of the seven fields.
enum TChronField : int {
    cfSecond = 0,
    cfMinute = 1,
    cfHour = 2,
    cfDay = 3,
    cfMonth = 4,
    cfDayOfWeek = 5,  // ISO weekday, 1 = Monday ... 7 = Sunday
    cfYear = 6,
};

using TChronSchedule = std::array<TChronEntry, 7>;

// The low and high bound of each position.
struct TChronBounds {
    int low;
    int high;
};
extern const std::array<TChronBounds, 7> ChronFieldBounds;

// Parses a plan text into schedule, writing each entry as soon as it is
// parsed, so that a failure leaves the entries before the failing field
// replaced. Raises EConvertError: "Schedule is not in valid CRON format" when
// every field is relative with step 0, the integer-conversion error for an
// unreadable number, or a message naming a range item whose step is below 1.
void ParseChronSchedule(std::string_view planText, TChronSchedule& schedule);
TChronEntry ParseChronEntry(int lowBound, int highBound, std::string_view fieldText);

// The value arithmetic of one field. Values are 64-bit so that a search over
// large relative steps cannot overflow.
class TChronEntryHelper {
public:
    // The allowed value for v, with the entry's MaxValue as the upper bound.
    static std::int64_t AlignValue(const TChronEntry& entry, std::int64_t v);
    // The same with another upper bound (the day of month uses the days of
    // the month being searched).
    static std::int64_t AlignValue(const TChronEntry& entry, std::int64_t v, std::int64_t upperBound);
    static std::int64_t FirstValue(const TChronEntry& entry, std::int64_t v);
    static std::int64_t FirstValue(const TChronEntry& entry, std::int64_t v, std::int64_t upperBound);
    // AlignValue of v for a relative entry, of v + 1 otherwise.
    static std::int64_t NextValue(const TChronEntry& entry, std::int64_t v);
    static std::int64_t NextValue(const TChronEntry& entry, std::int64_t v, std::int64_t upperBound);
};

// The next trigger time after from (milliseconds dropped), not before
// startTime and not after endTime (0 = not set), or 0 when there is none.
// Raises EConvertError when a listed second, minute or hour lies outside its
// bounds and a candidate has to be composed from it.
TDateTime NextChronTime(const TChronSchedule& schedule, TDateTime from, TDateTime startTime,
                        TDateTime endTime);
