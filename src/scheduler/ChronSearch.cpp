// The search for the next trigger time of a CRON plan. It works like an
// odometer over six levels, year outermost and second innermost: each level
// either accepts its candidate value or moves it on, and a level that wraps
// moves the level outside it. The day of week is no level of its own; it is
// tested when a day is entered. A relative field starts from the reference
// moment's value plus its step, so a plan of relative fields adds a fixed
// interval to the reference moment.
//
// A few rules keep the search honest. A weekday that is not relative never
// lets a day count as later than the reference day, since it is derived
// from the date and says nothing about order. A field that is not relative
// and whose next value is below the one it leaves has wrapped, so the level
// outside it moves on; without that rule a stepped day such as */10 cycles
// through 1, 11, 21 for ever in a 30-day month. A candidate at or before the
// reference second is never returned. Plans that mix relative fields with
// others can still cycle, so the number of moves is bounded; running out of
// moves means there is no next time.
#include <algorithm>
#include <limits>

#include "scheduler/ChronSchedule.h"

namespace {

// A plan without relative fields needs about three moves per day it passes
// over: 1 249 334 for one whose weekday never matches, searched from 1900
// to the last year, 3000, and no such plan needs more. Four times that
// leaves ample room and still ends a cycling search in well under a second.
constexpr long kMaxMoves = 5000000;

// Month 0 arises only when a relative day wraps in December; it is read as
// that December, so the day bound stays 31. A listed month above 12 makes
// no valid date either and gets the same bound, which keeps the day
// arithmetic away from a bound of 0.
constexpr int kDaysOfMonthZero = 31;

int InnerLevel(int p) {
    return p == cfYear ? cfMonth : p - 1;
}
int OuterLevel(int p) {
    return p == cfMonth ? cfYear : p + 1;
}

int ClampToInt(std::int64_t v) {
    return static_cast<int>(
        std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

class ChronSearch {
public:
    // base is the later of the moment searched from and the start time.
    ChronSearch(const TChronSchedule& schedule, TDateTime base, TDateTime endTime)
        : E_(schedule), baseSecond_(base.WithoutMilliseconds()), end_(endTime) {
        const TDateTimeParts parts = base.Decode();
        R_[cfSecond] = parts.second;
        R_[cfMinute] = parts.minute;
        R_[cfHour] = parts.hour;
        R_[cfDay] = parts.day;
        R_[cfMonth] = parts.month;
        R_[cfDayOfWeek] = base.DayOfTheWeek();
        R_[cfYear] = parts.year;
        ComputeDayBound(R_[cfMonth], R_[cfYear]);
    }

    TDateTime Run() {
        FirstCandidate();
        return Search();
    }

private:
    enum class Move { Test, Enter, Advance };

    std::int64_t Upper(int p) const { return p == cfDay ? D_ : E_[p].MaxValue; }

    void ComputeDayBound(std::int64_t month, std::int64_t year) {
        std::int64_t days = kDaysOfMonthZero;
        if (month >= 1 && month <= 12 && year >= 1 && year <= 9999)
            days = DaysInMonth(static_cast<int>(year), static_cast<int>(month));
        D_ = std::min<std::int64_t>(E_[cfDay].MaxValue, days);
    }

    std::int64_t First(int p, std::int64_t v) const {
        return TChronEntryHelper::FirstValue(E_[p], v, Upper(p));
    }
    std::int64_t Next(int p, std::int64_t v) const {
        return TChronEntryHelper::NextValue(E_[p], v, Upper(p));
    }

    // The candidate closest to the reference: each field's first value, with
    // the fields below a field that moved ahead starting from their lowest
    // value. A relative field that wrapped moves the next higher field on by
    // one; that carry goes no further. A higher field that is not relative
    // moves to its next allowed value instead, so that the carry cannot make
    // a value the plan does not allow (hour 6 for a plan fixed at hour 5).
    void FirstCandidate() {
        bool advanced = false;
        for (int p = cfYear; p >= cfSecond; --p) {
            C_[p] = (advanced && !E_[p].Relative) ? E_[p].MinValue : First(p, R_[p]);
            if (E_[p].Relative && C_[p] < R_[p] && p != cfYear && p != cfDayOfWeek) {
                const int q = OuterLevel(p);
                C_[q] = E_[q].Relative ? (C_[q] + 1) % (Upper(q) + 1) : Next(q, C_[q]);
                ComputeDayBound(C_[cfMonth], C_[cfYear]);
            }
            if (p != cfDayOfWeek) advanced = advanced || C_[p] > R_[p];
        }
    }

    // The level may take its candidate: it is not below the reference, or a
    // field above it already lies ahead.
    bool Open(int p) const {
        if (C_[p] >= R_[p]) return true;
        for (int k = p + 1; k <= cfYear; ++k) {
            if (k == cfDayOfWeek && !E_[k].Relative) continue;
            if (C_[k] > R_[k]) return true;
        }
        return false;
    }

    // After a level moved on, the fields below the last level moved start
    // again from their lowest value (relative fields keep theirs).
    void ResetBelow() {
        for (int k = 0; k < L_; ++k) {
            if (!E_[k].Relative) R_[k] = C_[k] = E_[k].MinValue;
        }
        L_ = 0;
    }

    bool Wrapped(int p) const {
        if (R_[p] == C_[p]) return true;
        if (C_[p] < R_[p] && (R_[p] == Upper(p) || !E_[p].Relative)) return true;
        return false;
    }

    void AdvanceLevel(int p) {
        L_ = p;
        R_[p] = C_[p];
        if (p == cfDay) ComputeDayBound(C_[cfMonth], C_[cfYear]);
        C_[p] = Next(p, R_[p]);
        if (p != cfSecond) R_[InnerLevel(p)] = C_[InnerLevel(p)];
    }

    // The day is allowed when it makes a valid date whose weekday the plan
    // allows.
    bool DayMatches() {
        // Clamping keeps a value beyond int invalid rather than wrapping it.
        TDateTimeParts parts;
        parts.year = ClampToInt(C_[cfYear]);
        parts.month = ClampToInt(C_[cfMonth]);
        parts.day = ClampToInt(C_[cfDay]);
        TDateTime date;
        if (!TDateTime::TryEncode(parts, date)) return false;
        const std::int64_t weekday = date.DayOfTheWeek();
        C_[cfDayOfWeek] = First(cfDayOfWeek, weekday);
        return C_[cfDayOfWeek] == weekday;
    }

    // Raises the platform's time-encode error for a second, minute or hour
    // outside its bounds (a listed value the parser accepted).
    TDateTime Candidate() const {
        return TDateTime::EncodeDateTime(static_cast<int>(C_[cfYear]), static_cast<int>(C_[cfMonth]),
                                         static_cast<int>(C_[cfDay]), ClampToInt(C_[cfHour]),
                                         ClampToInt(C_[cfMinute]), ClampToInt(C_[cfSecond]));
    }

    TDateTime Search() {
        Move move = Move::Test;
        int p = cfYear;
        for (long moves = 0; moves < kMaxMoves; ++moves) {
            switch (move) {
                case Move::Test:
                    if (Open(p)) {
                        move = Move::Enter;
                    } else {
                        if (p == cfYear) return TDateTime();
                        p = OuterLevel(p);
                        move = Move::Advance;
                    }
                    break;
                case Move::Enter:
                    if (p == cfSecond) {
                        const TDateTime t = Candidate();
                        // Never the reference second or anything before it (a
                        // start time ahead is already the reference).
                        if (t <= baseSecond_) {
                            move = Move::Advance;
                            break;
                        }
                        if (end_.Milliseconds() > 0 && t > end_) return TDateTime();
                        return t;
                    }
                    if (p == cfDay && !DayMatches()) {
                        move = Move::Advance;
                        break;
                    }
                    ResetBelow();
                    p = InnerLevel(p);
                    move = Move::Test;
                    break;
                case Move::Advance:
                    AdvanceLevel(p);
                    if (Wrapped(p)) {
                        if (p == cfYear) return TDateTime();
                        p = OuterLevel(p);
                    } else {
                        move = Move::Test;
                    }
                    break;
            }
        }
        return TDateTime();
    }

    const TChronSchedule& E_;
    TDateTime baseSecond_;
    TDateTime end_;
    std::int64_t R_[7] = {};
    std::int64_t C_[7] = {};
    std::int64_t D_ = 31;
    int L_ = 0;
};

// An entry that was never parsed (a schedule without a plan) is neither
// relative nor a list and has no step: such a schedule has no next time.
bool IsUsable(const TChronSchedule& schedule) {
    return std::none_of(schedule.begin(), schedule.end(), [](const TChronEntry& entry) {
        return !entry.Relative && entry.Values.empty() && entry.Step < 1;
    });
}

}  // namespace

TDateTime NextChronTime(const TChronSchedule& schedule, TDateTime from, TDateTime startTime,
                        TDateTime endTime) {
    const TDateTime base = startTime > from ? startTime : from;
    if (endTime.Milliseconds() > 0 && base > endTime) return TDateTime();
    if (!IsUsable(schedule)) return TDateTime();
    return ChronSearch(schedule, base, endTime).Run();
}
