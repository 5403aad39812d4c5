// prefetchctl plan: shows when a plan fires. Prints the CRON text the plan
// is stored as, then successive trigger times, each the next one after the
// previous, with its weekday and its distance from the starting moment, and
// "none" once there is no further time. Each line starts with the plain
// date-time so that scripts can read it. A plan that is legal but hardly
// meant (one that fires every second, a step larger than its field) gets a
// warning on standard error; an error names the field or the option.
#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "scheduler/f_Scheduler.h"
#include "scheduler/f_StringUtils.h"

namespace {

const char kUsage[] =
    "  prefetchctl plan PLAN [--from \"YYYY-MM-DD hh:mm:ss[.zzz]\"] [--count N] [--start T] [--end T]\n"
    "      shows the CRON text PLAN is stored as and the times it fires after --from";

const char kHelp[] =
    "PLAN is an interval in seconds from 1 to 86400 (3900: every 1 h 5 min) or a CRON text\n"
    "of seven fields, seconds first and year last (\"0 30 8 * * 1-5 *\": 08:30 on working days).\n"
    "An interval is stored as relative CRON text: a field with \"?\" takes its value from the\n"
    "moment the plan is counted from, and \"?/N\" adds N to it each time, so 3900 becomes\n"
    "\"? ?/5 ?/1\" (seconds as they were, minutes +5, hours +1: every 1 h 5 min); fields\n"
    "left out at the end are \"*\".\n"
    "options:\n"
    "  --from T    the moment to count from (default: now)\n"
    "  --count N   how many trigger times to show (default 5)\n"
    "  --start T   the plan's start time: no trigger at or before it\n"
    "  --end T     the plan's end time: no trigger after it\n"
    "Each time is printed as \"YYYY-MM-DD hh:mm:ss Ddd, in ...\" with its weekday and its\n"
    "distance from --from; a plan that fires every second, or whose step is larger than\n"
    "its field's range, gets a warning on standard error. An empty PLAN, an interval of 0\n"
    "or less or of more than a day (the hour step wraps past 24), and a CRON text\n"
    "without seven fields are refused: the library would read them, but not as written.\n"
    "exit codes: 0 shown, 2 a plan or an option that cannot be read";

const char* const kFieldNames[7] = {"second", "minute", "hour", "day-of-month", "month", "weekday", "year"};
const char* const kWeekdays[8] = {"", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// A mistake in a plan or an option: printed after "prefetchctl plan: ".
struct PlanError {
    std::string message;
};
// An option given last, without its value.
struct MissingValue {
    std::string option;
};

struct PlanOptions {
    std::string plan;
    TDateTime from = Now().WithoutMilliseconds();  // the same times, and whole distances
    int count = 5;
    TDateTime start;
    TDateTime end;
};

TDateTime ReadMoment(const std::string& option, const std::string& text) {
    TDateTime moment;
    if (!TDateTime::TryParse(text, moment))
        throw PlanError{option + ": \"" + text + "\" is not a date-time of the form YYYY-MM-DD hh:mm:ss[.zzz]"};
    return moment;
}

PlanOptions ReadOptions(const std::vector<std::string>& arguments) {
    PlanOptions options;
    bool hasPlan = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool isOption =
            argument == "--from" || argument == "--count" || argument == "--start" || argument == "--end";
        if (!isOption) {
            if (hasPlan || argument.rfind("--", 0) == 0)
                throw PlanError{"unexpected argument \"" + argument + "\""};
            options.plan = argument;
            hasPlan = true;
            continue;
        }
        if (i + 1 >= arguments.size()) throw MissingValue{argument};
        const std::string& value = arguments[++i];
        if (argument == "--from") {
            options.from = ReadMoment(argument, value);
        } else if (argument == "--count") {
            const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
            if (digits && !StringUtils::TryReadDecimal(value, options.count))
                throw PlanError{"--count: \"" + value + "\" is more than the largest count, 2147483647"};
            if (!StringUtils::TryReadDecimal(value, options.count) || options.count < 0)
                throw PlanError{"--count: \"" + value + "\" is not a count (a whole number, 0 or more)"};
        } else if (argument == "--start") {
            options.start = ReadMoment(argument, value);
        } else {
            options.end = ReadMoment(argument, value);
        }
    }
    if (!hasPlan) throw PlanError{"no PLAN given"};
    return options;
}

// The longest interval whose CRON text reads as written: a day (? ? ?/24).
// Past it the hour step wraps past the field's 24 values (86401 seconds
// make "?/1 ? ?/24", which fires every second).
constexpr long long kLongestInterval = 86400;

bool IsInterval(const std::string& plan) {
    std::size_t digits = plan.empty() || (plan[0] != '+' && plan[0] != '-') ? 0 : 1;
    return digits < plan.size() && plan.find_first_not_of("0123456789", digits) == std::string::npos;
}

// What the library reads, but not as the user meant: an empty plan (taken
// as hourly), an interval of 0 or less (an empty CRON text: every second),
// an interval whose hour step wraps, a CRON text without its seven fields.
void RefuseUnmeantPlans(const std::string& plan) {
    if (plan.find_first_not_of(" \t\r\n") == std::string::npos)
        throw PlanError{"PLAN is empty (the library would take it as 3600, every hour)"};
    if (IsInterval(plan)) {
        const bool negative = plan[0] == '-';
        const std::string digits = plan.substr(plan[0] == '+' || negative ? 1 : 0);
        const std::size_t first = digits.find_first_not_of('0');
        if (negative || first == std::string::npos)
            throw PlanError{"the interval " + plan +
                            " is not 1 second or more (the library would store an empty CRON text, which fires "
                            "every second; \"* * * * * * *\" says that)"};
        if (digits.size() - first > 18 || std::stoll(digits.substr(first)) > kLongestInterval)
            throw PlanError{"the interval " + plan + " is more than " + std::to_string(kLongestInterval) +
                            " seconds (a day): its hour step would wrap past 24 and fire far sooner "
                            "(a CRON text names longer periods)"};
        return;
    }
    const std::vector<std::string> fields = StringUtils::SplitNonEmpty(plan, " \r\n");
    if (fields.size() != 7)
        throw PlanError{"\"" + plan + "\" has " + std::to_string(fields.size()) +
                        (fields.size() == 1 ? " field" : " fields") +
                        "; a CRON text has seven: second minute hour day month weekday year"};
}

// The schedule of a CRON text, parsed field by field as the scheduler
// parses it, so that an error can say which field it is in. Values a
// second, minute or hour field lists beyond its bounds can never be made
// into a time (the scheduler fails on them when it searches), so they are
// refused here.
TChronSchedule ParseNamingFields(const std::string& chron) {
    std::vector<std::string> fields = StringUtils::SplitNonEmpty(chron, " \r\n");
    while (fields.size() < 7) fields.emplace_back("*");
    TChronSchedule schedule{};
    for (int k = 0; k < 7; ++k) {
        const TChronBounds bounds = ChronFieldBounds[k];
        try {
            schedule[k] = ParseChronEntry(bounds.low, bounds.high, fields[k]);
        } catch (const Exception& e) {
            throw PlanError{std::string(kFieldNames[k]) + " field: " + e.Message()};
        }
        if (k > cfHour) continue;
        for (int value : schedule[k].Values)
            if (value < bounds.low || value > bounds.high)
                throw PlanError{
                    Format("%s field: %d is outside %d-%d", kFieldNames[k], value, bounds.low, bounds.high)};
    }
    try {
        ParseChronSchedule(chron, schedule);  // the checks that concern the plan as a whole
    } catch (const Exception& e) {
        throw PlanError{e.Message()};
    }
    return schedule;
}

// Steps that wrap past a field's range: a relative step counts modulo the
// field's number of values, so an interval of more than a day fires far
// sooner than written; a star or range step beyond the range leaves its
// first value only.
void WarnAboutSteps(const TChronSchedule& schedule) {
    for (int k = 0; k < 7; ++k) {
        const TChronEntry& entry = schedule[k];
        if (!entry.Values.empty()) continue;
        const std::int64_t span = static_cast<std::int64_t>(entry.MaxValue) - entry.MinValue + 1;
        if (entry.Relative && entry.Step > span)
            std::fprintf(
                stderr,
                "prefetchctl plan: warning: %s field: the step %d wraps past the field's %lld values "
                "and counts as %lld\n",
                kFieldNames[k], entry.Step, static_cast<long long>(span),
                static_cast<long long>(entry.Step % span));
        else if (!entry.Relative && entry.Step > 1 && entry.Step >= span)
            std::fprintf(stderr,
                         "prefetchctl plan: warning: %s field: the step %d is larger than the range %d-%d, "
                         "so only %d matches\n",
                         kFieldNames[k], entry.Step, entry.MinValue, entry.MaxValue, entry.MinValue);
    }
}

// "in 1 h 5 min": the days, hours, minutes and seconds that are not 0, to
// the nearest second.
std::string Distance(std::int64_t milliseconds) {
    std::int64_t seconds = (milliseconds + 500) / 1000;
    if (seconds <= 0) return "in under 1 s";
    const struct {
        std::int64_t size;
        const char* unit;
    } units[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
    std::string text = "in";
    for (const auto& u : units) {
        if (seconds < u.size) continue;
        text += " " + std::to_string(seconds / u.size) + " " + u.unit;
        seconds %= u.size;
    }
    return text;
}

int Show(const PlanOptions& options) {
    const std::string chron = TSchedule::IntervalToChron(options.plan);
    const TChronSchedule schedule = ParseNamingFields(chron);
    RefuseUnmeantPlans(options.plan);
    WarnAboutSteps(schedule);
    const TDateTime first = NextChronTime(schedule, options.from, options.start, options.end);
    if (!first.IsZero()) {
        const TDateTime second = NextChronTime(schedule, first, options.start, options.end);
        if (!second.IsZero() && second.Milliseconds() - first.Milliseconds() == 1000)
            std::fprintf(stderr, "prefetchctl plan: warning: the plan fires every second (%s, then %s)\n",
                         first.ToString().c_str(), second.ToString().c_str());
    }
    std::fflush(stderr);
    std::printf("%s\n", chron.c_str());
    TDateTime t = options.from;
    for (int i = 0; i < options.count; ++i) {
        t = i == 0 ? first : NextChronTime(schedule, t, options.start, options.end);
        if (t.IsZero()) {
            std::printf("none\n");
            break;
        }
        std::printf("%s %s, %s\n", t.ToString().c_str(), kWeekdays[t.DayOfTheWeek()],
                    Distance(t.Milliseconds() - options.from.Milliseconds()).c_str());
    }
    std::fflush(stdout);
    return 0;
}

int Run(const std::vector<std::string>& arguments) {
    try {
        return Show(ReadOptions(arguments));
    } catch (const MissingValue& e) {
        std::fprintf(stderr, "%s\nusage:\n%s\n", prefetchctl::MissingValueMessage(e.option).c_str(), kUsage);
    } catch (const PlanError& e) {
        std::fprintf(stderr, "prefetchctl plan: %s\n", e.message.c_str());
    } catch (const Exception& e) {
        std::fprintf(stderr, "prefetchctl plan: %s\n", e.Message().c_str());
    }
    return 2;
}

prefetchctl::PrefetchCommand registration({"plan", kUsage, &Run, kHelp});

}  // namespace
