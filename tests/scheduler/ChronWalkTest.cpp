// The next-time search against a plain walk over the calendar. For plans
// without relative fields the answer is well defined: the first whole second
// after the reference (and the start time) whose every field is allowed, or
// none up to the year bound or past the end time. A table cannot cover the
// ways stepped, listed and ranged fields meet month ends, leap years and
// weekdays, so many plans are generated and each is checked against the walk.
#include <random>
#include <sstream>

#include "ChronTestSupport.h"
#include "rtl/Exceptions.h"

using chrontest::Show;

namespace {

bool Allowed(const TChronEntry& entry, int v) {
    if (!entry.Values.empty())
        return std::find(entry.Values.begin(), entry.Values.end(), v) != entry.Values.end();
    return v >= entry.MinValue && v <= entry.MaxValue && (v - entry.MinValue) % entry.Step == 0;
}

// The first allowed second strictly after base, searched day by day.
TDateTime Walk(const TChronSchedule& s, TDateTime base, TDateTime end) {
    const TDateTime after = base.WithoutMilliseconds();
    const TDateTimeParts b = after.Decode();
    for (int year = b.year; year <= ChronFieldBounds[cfYear].high; ++year) {
        if (!Allowed(s[cfYear], year)) continue;
        for (int month = (year == b.year ? b.month : 1); month <= 12; ++month) {
            if (!Allowed(s[cfMonth], month)) continue;
            const bool baseMonth = year == b.year && month == b.month;
            for (int day = (baseMonth ? b.day : 1); day <= DaysInMonth(year, month); ++day) {
                const TDateTime date = TDateTime::EncodeDate(year, month, day);
                if (!Allowed(s[cfDay], day) || !Allowed(s[cfDayOfWeek], date.DayOfTheWeek())) continue;
                for (int second = 0; second < 86400; ++second) {
                    const TDateTime t = date.AddSeconds(second);
                    if (t <= after) continue;
                    if (!Allowed(s[cfHour], second / 3600) || !Allowed(s[cfMinute], second / 60 % 60) ||
                        !Allowed(s[cfSecond], second % 60))
                        continue;
                    return (end.Milliseconds() > 0 && t > end) ? TDateTime() : t;
                }
            }
        }
    }
    return TDateTime();
}

// Random field texts in every non-relative form, within the field's bounds.
class PlanGenerator {
public:
    // relativeOneIn: a field is relative with a chance of one in that many
    // (0: never).
    explicit PlanGenerator(unsigned seed, int relativeOneIn = 0)
        : random_(seed), relativeOneIn_(relativeOneIn) {}

    std::string Plan() {
        std::ostringstream plan;
        for (int k = 0; k < 7; ++k) plan << (k ? " " : "") << Field(k);
        return plan.str();
    }

    TDateTime From() {
        // Mostly close to month, day and year ends, where carries happen.
        const int year = Pick(2020, 2031);
        const int month = Chance(3) ? 12 : Pick(1, 12);
        const int last = DaysInMonth(year, month);
        const int day = Chance(2) ? Pick(last - 2, last) : Pick(1, last);
        const int hour = Chance(2) ? 23 : Pick(0, 23);
        const int minute = Chance(2) ? 59 : Pick(0, 59);
        return TDateTime::EncodeDateTime(year, month, day, hour, minute, Pick(0, 59), Pick(0, 999));
    }

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int oneIn) { return Pick(1, oneIn) == 1; }

private:
    std::string Field(int k) {
        if (relativeOneIn_ > 0 && Chance(relativeOneIn_))
            return Chance(4) ? "?" : "?/" + std::to_string(Pick(0, Chance(3) ? 100 : 12));
        int low = ChronFieldBounds[k].low;
        int high = ChronFieldBounds[k].high;
        if (k == cfYear) {
            if (Chance(2)) return "*";
            low = 2019;  // keep the years where the references are
            high = 2060;
        }
        switch (Pick(0, 6)) {
            case 0:
                return "*";
            case 1:
                return "*/" + std::to_string(Pick(1, high - low + 2));
            case 2:
                return Range(low, high, false);
            case 3:
                return Range(low, high, true);
            case 4:
                return std::to_string(Pick(low, high));
            default:
                return List(low, high);
        }
    }

    std::string Range(int low, int high, bool stepped) {
        const int a = Pick(low, high);
        const int b = Pick(a, high);
        std::string text = std::to_string(a) + "-" + std::to_string(b);
        if (stepped) text += "/" + std::to_string(Pick(1, b - a + 2));
        return text;
    }

    std::string List(int low, int high) {
        std::string text;
        const int items = Pick(1, 4);
        for (int i = 0; i < items; ++i) {
            if (i) text += ",";
            text += Chance(4) ? Range(low, high, Chance(2)) : std::to_string(Pick(low, high));
        }
        return text;
    }

    std::mt19937 random_;
    int relativeOneIn_;
};

TEST(NextChronTimeWalk, MatchesTheCalendarWalkOnGeneratedPlans) {
    PlanGenerator generator(20240615);
    int compared = 0;
    int found = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string plan = generator.Plan();
        const TChronSchedule schedule = chrontest::Parse(plan);
        TDateTime from = generator.From();
        TDateTime start, end;
        if (generator.Chance(5))
            start = from.AddSeconds(generator.Pick(1, 40 * 86400)).AddMilliseconds(generator.Pick(0, 999));
        if (generator.Chance(5)) end = from.AddSeconds(generator.Pick(0, 400 * 86400));
        // A few successive results, each from the previous one.
        for (int step = 0; step < 3; ++step) {
            const TDateTime base = start > from ? start : from;
            const TDateTime expected =
                (end.Milliseconds() > 0 && base > end) ? TDateTime() : Walk(schedule, base, end);
            const TDateTime actual = NextChronTime(schedule, from, start, end);
            ++compared;
            ASSERT_EQ(Show(actual), Show(expected))
                << "plan \"" << plan << "\" from " << from.ToStringWithMilliseconds() << " start "
                << Show(start) << " end " << Show(end);
            if (actual.IsZero()) break;
            ++found;
            from = actual;
        }
    }
    // The generated plans must exercise both answers, not only "none".
    EXPECT_GT(found, compared / 3);
    std::printf("compared %d searches, %d found a time\n", compared, found);
}

}  // namespace

// Plans that mix relative fields with others have no calendar answer to
// compare with, and some of them cycle; the search must still end, and what
// it returns must lie after the reference and fit the fields that are not
// relative.
TEST(NextChronTimeWalk, EndsOnMixedRelativePlansWithSoundResults) {
    PlanGenerator generator(20250131, 3);
    int none = 0;
    for (int i = 0; i < 600; ++i) {
        const std::string plan = generator.Plan();
        TChronSchedule schedule{};
        try {
            ParseChronSchedule(plan, schedule);
        } catch (const EConvertError&) {
            continue;  // every field pinned
        }
        TDateTime from = generator.From();
        TDateTime start, end;
        if (generator.Chance(6)) start = from.AddSeconds(generator.Pick(1, 10 * 86400));
        if (generator.Chance(6)) end = from.AddSeconds(generator.Pick(0, 100 * 86400));
        for (int step = 0; step < 3; ++step) {
            const TDateTime t = NextChronTime(schedule, from, start, end);
            if (t.IsZero()) {
                ++none;
                break;
            }
            const std::string context = "plan \"" + plan + "\" from " + from.ToStringWithMilliseconds();
            ASSERT_GT(t, from.WithoutMilliseconds()) << context;
            ASSERT_GT(t, start.WithoutMilliseconds()) << context;
            if (end.Milliseconds() > 0) {
                ASSERT_LE(t, end) << context;
            }
            const TDateTimeParts p = t.Decode();
            const int parts[7] = {p.second, p.minute, p.hour, p.day, p.month, t.DayOfTheWeek(), p.year};
            for (int k = 0; k < 7; ++k) {
                if (!schedule[k].Relative) {
                    ASSERT_TRUE(Allowed(schedule[k], parts[k])) << context << " field " << k;
                }
            }
            from = t;
        }
    }
    std::printf("%d chains ended without a time\n", none);
}

// Plans that were seen to cycle until the search ran out of moves: relative
// fields whose values keep coming round while a fixed field never lets a
// candidate through. Each must end.
TEST(NextChronTimeWalk, CyclingMixedPlansEnd) {
    const std::pair<const char*, const char*> cases[] = {
        {"? ? 5,0 * ?/3 ?/12 *", "2026-04-28 23:21:54.026"},
        {"*/27 */58 16 ?/10 6-9/2 5 ?/6", "2034-08-04 16:00:00"},
        {"18,51,37,12 ?/78 21-22 21 ?/2 ?/5 2022-2044/5", "2027-11-23 05:42:47.082"},
        {"* 58 10-14/3 3 ?/18 7 ?/2", "2025-12-31 22:59:46.317"},
        {"?/23 ? ?/77 ? ?/6 ?/93 *", "2025-10-29 23:50:05.694"},
    };
    for (const auto& [plan, fromText] : cases) {
        const TDateTime from = chrontest::At(fromText);
        const TDateTime t = NextChronTime(chrontest::Parse(plan), from, TDateTime(), TDateTime());
        EXPECT_TRUE(t.IsZero() || t > from) << plan;
    }
}
