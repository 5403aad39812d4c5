// A local wall-clock moment with millisecond resolution. The value counts
// milliseconds from the zero date-time, 1899-12-30 00:00:00.000, so that 0
// means "no time" as the scheduler expects. Calendar arithmetic runs on
// std::chrono's civil-calendar types; nothing here knows about time zones.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct TDateTimeParts {
    int year = 0;
    int month = 0;        // 1..12
    int day = 0;          // 1..31
    int hour = 0;         // 0..23
    int minute = 0;       // 0..59
    int second = 0;       // 0..59
    int millisecond = 0;  // 0..999
};

class TDateTime {
public:
    constexpr TDateTime() = default;
    static constexpr TDateTime FromMilliseconds(std::int64_t ms) { return TDateTime(ms); }
    constexpr std::int64_t Milliseconds() const { return ms_; }
    constexpr bool IsZero() const { return ms_ == 0; }

    // Raise EConvertError "Invalid argument to date encode" / "Invalid
    // argument to time encode" for parts that make no valid moment.
    static TDateTime Encode(const TDateTimeParts& parts);
    static TDateTime EncodeDate(int year, int month, int day);
    static TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                                    int millisecond = 0);
    static bool TryEncode(const TDateTimeParts& parts, TDateTime& result);

    TDateTimeParts Decode() const;
    // ISO weekday, 1 = Monday ... 7 = Sunday.
    int DayOfTheWeek() const;
    // The moment with the milliseconds dropped (towards the past).
    TDateTime WithoutMilliseconds() const;

    TDateTime AddMilliseconds(std::int64_t ms) const { return TDateTime(ms_ + ms); }
    TDateTime AddSeconds(std::int64_t s) const { return TDateTime(ms_ + s * 1000); }
    TDateTime AddDays(std::int64_t d) const { return TDateTime(ms_ + d * 86400000LL); }

    // "yyyy-mm-dd hh:mm:ss" and "yyyy-mm-dd hh:mm:ss.zzz".
    std::string ToString() const;
    std::string ToStringWithMilliseconds() const;
    // Reads "YYYY-MM-DD hh:mm:ss" with an optional ".zzz"; false on any other text.
    static bool TryParse(std::string_view text, TDateTime& result);

    friend constexpr auto operator<=>(TDateTime, TDateTime) = default;

private:
    constexpr explicit TDateTime(std::int64_t ms) : ms_(ms) {}
    std::int64_t ms_ = 0;
};

// Days in a month of a year (1..12), 0 for a month out of range.
int DaysInMonth(int year, int month);
bool IsLeapYear(int year);

// The current local time (GetLocalTime), read through one seam so that tests
// can set the clock. A null function restores the system clock.
TDateTime Now();
void SetClockForTesting(std::function<TDateTime()> clock);
