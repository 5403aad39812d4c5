/*
 * Converts between calendar fields, text and a signed millisecond count, and supplies the current
 * local time. Fields go in through TryEncode, which checks them and adds the time of day to the
 * days since the zero date; Encode wraps it to throw where it would return false, and TryParse
 * ends in it. Decode runs the other way and feeds both text forms. The current time comes from a
 * replaceable clock, shared between threads under clockLock, or from the system when none is set.
 */
#include "rtl/DateTime.h"

#include <windows.h>

#include "rtl/Exceptions.h"
#include "rtl/Handles.h"

#include <cstdio>

namespace {

using namespace std::chrono;

constexpr std::int64_t kMsPerDay = 86400000LL;

// Days from 1970-01-01 to the zero date-time 1899-12-30.
constexpr std::int64_t kZeroDays = sys_days{year{1899} / December / 30}.time_since_epoch().count();

// Rounds the quotient down, where plain division rounds towards zero, so that moments before the
// zero date fall on the right day. For a = -1 and b = 86400000 plain division gives 0 with
// remainder -1; the signs differ, so the result becomes -1, the day before.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool ValidDate(int y, int m, int d) {
    return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

bool ValidTime(int h, int n, int s, int ms) {
    return h >= 0 && h < 24 && n >= 0 && n < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}

// A Win32 lock: the static runtime's std::mutex keeps a kernel object that
// nothing frees when the library is unloaded.
CriticalSection clockLock;
// Read and replaced only under clockLock; while it is empty, Now uses the system clock.
std::function<TDateTime()> testClock;

TDateTime SystemNow() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    return TDateTime::EncodeDateTime(now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                                     now.wMilliseconds);
}

}  // namespace

bool IsLeapYear(int y) {
    return year{y}.is_leap();
}

int DaysInMonth(int y, int m) {
    if (m < 1 || m > 12) return 0;
    return static_cast<int>(static_cast<unsigned>((year{y} / month{static_cast<unsigned>(m)} / last).day()));
}

bool TDateTime::TryEncode(const TDateTimeParts& p, TDateTime& result) {
    // result is assigned only after both checks pass, so a caller's value survives a false return.
    if (!ValidDate(p.year, p.month, p.day) || !ValidTime(p.hour, p.minute, p.second, p.millisecond))
        return false;
    const std::int64_t days =
        sys_days{year{p.year} / month{static_cast<unsigned>(p.month)} / day{static_cast<unsigned>(p.day)}}
            .time_since_epoch()
            .count() -
        kZeroDays;
    // At most 86399999 (23:59:59.999), so the time never carries into the next day. Midnight on
    // 1900-01-01 gives 2 days and 0 ms, stored as 172800000.
    const std::int64_t ms =
        ((static_cast<std::int64_t>(p.hour) * 60 + p.minute) * 60 + p.second) * 1000 + p.millisecond;
    result = TDateTime(days * kMsPerDay + ms);
    return true;
}

TDateTime TDateTime::Encode(const TDateTimeParts& p) {
    // The date is checked first, so parts that are wrong in both halves report the date. TryEncode
    // repeats these checks, which is why its return value needs no test below.
    if (!ValidDate(p.year, p.month, p.day)) throw EConvertError("Invalid argument to date encode");
    if (!ValidTime(p.hour, p.minute, p.second, p.millisecond))
        throw EConvertError("Invalid argument to time encode");
    TDateTime result;
    TryEncode(p, result);
    return result;
}

TDateTime TDateTime::EncodeDate(int y, int m, int d) {
    return Encode({y, m, d, 0, 0, 0, 0});
}

TDateTime TDateTime::EncodeDateTime(int y, int m, int d, int h, int n, int s, int ms) {
    return Encode({y, m, d, h, n, s, ms});
}

TDateTimeParts TDateTime::Decode() const {
    const std::int64_t days = FloorDiv(ms_, kMsPerDay);
    // The floored day keeps this in 0..86399999 even for negative values: -1 gives day -1 and rest
    // 86399999, which unpacks to 1899-12-29 23:59:59.999.
    std::int64_t rest = ms_ - days * kMsPerDay;
    const year_month_day date{sys_days{std::chrono::days{days + kZeroDays}}};
    TDateTimeParts p;
    p.year = static_cast<int>(date.year());
    p.month = static_cast<int>(static_cast<unsigned>(date.month()));
    p.day = static_cast<int>(static_cast<unsigned>(date.day()));
    p.millisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    p.second = static_cast<int>(rest % 60);
    rest /= 60;
    p.minute = static_cast<int>(rest % 60);
    p.hour = static_cast<int>(rest / 60);
    return p;
}

int TDateTime::DayOfTheWeek() const {
    const std::int64_t days = FloorDiv(ms_, kMsPerDay);
    return static_cast<int>(weekday{sys_days{std::chrono::days{days + kZeroDays}}}.iso_encoding());
}

TDateTime TDateTime::WithoutMilliseconds() const {
    return TDateTime(FloorDiv(ms_, 1000) * 1000);
}

std::string TDateTime::ToString() const {
    const TDateTimeParts p = Decode();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
    return text;
}

std::string TDateTime::ToStringWithMilliseconds() const {
    const TDateTimeParts p = Decode();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day, p.hour,
                  p.minute, p.second, p.millisecond);
    return text;
}

bool TDateTime::TryParse(std::string_view text, TDateTime& result) {
    // Fixed positions: YYYY-MM-DD hh:mm:ss[.zzz]
    auto digits = [&](std::size_t at, std::size_t count, int& value) {
        // Text that ends early fails here before any character past its end is read.
        if (at + count > text.size()) return false;
        value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    auto is = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
    TDateTimeParts p;
    if (!(digits(0, 4, p.year) && is(4, '-') && digits(5, 2, p.month) && is(7, '-') && digits(8, 2, p.day) &&
          is(10, ' ') && digits(11, 2, p.hour) && is(13, ':') && digits(14, 2, p.minute) && is(16, ':') &&
          digits(17, 2, p.second)))
        return false;
    // Only lengths 19 and 23 pass, so trailing characters are refused; at 19 the milliseconds keep
    // their initial 0.
    if (text.size() == 23) {
        if (!(is(19, '.') && digits(20, 3, p.millisecond))) return false;
    } else if (text.size() != 19) {
        return false;
    }
    // Digits in the right places may still name no real day: 2023-02-29 gets this far and is
    // refused here.
    return TryEncode(p, result);
}

TDateTime Now() {
    std::function<TDateTime()> clock;
    {
        CriticalSectionLock lock(clockLock);
        // Copied so that the clock runs after the lock is released: a slow clock then holds up no
        // other thread, and a replacement set meanwhile cannot destroy the function being called.
        clock = testClock;
    }
    return clock ? clock() : SystemNow();
}

void SetClockForTesting(std::function<TDateTime()> clock) {
    CriticalSectionLock lock(clockLock);
    testClock = std::move(clock);
}
