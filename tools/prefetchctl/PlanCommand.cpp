// prefetchctl plan: shows how the library reads a plan. The plan goes
// through the scheduler's own conversion and parser, so that what is shown
// is what an event would do with it: the seven fields the library reads,
// then successive trigger times, each the next one after the previous, with
// its weekday and its distance from the starting moment, and "none" once
// there is no further time. Each time line starts with the plain date-time
// so that scripts can read it. Where the library's reading surprises (fields
// filled in, every second, an interval longer than the fields hold, a plan
// that never fires, a step that wraps) a warning on standard error says so
// in words; only what the library itself refuses is refused, with its reason.
#include <cstdio>
#include <string>
#include <vector>

#include "Command.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "scheduler/f_Scheduler.h"
#include "scheduler/f_StringUtils.h"

namespace {

using prefetchctl::BadValueMessage;
using prefetchctl::MissingValueMessage;
using prefetchctl::UsageError;

const char kUsage[] =
    "  prefetchctl plan PLAN [--from \"YYYY-MM-DD hh:mm:ss[.zzz]\"] [--count N] [--start T] [--end T]\n"
    "      shows how the library reads PLAN (its seven fields) and the times it fires after --from";

const char kHelp[] =
    "PLAN is an interval in seconds (3900: every 1 h 5 min) or a CRON text of up to seven\n"
    "fields, seconds first and year last (\"0 30 8 * * 1-5 *\": 08:30 on working days; weekdays\n"
    "are numbered 1 = Monday to 7 = Sunday). The library fills the fields left out at the end\n"
    "with \"*\" and ignores any after the seventh. An interval is stored as relative CRON text:\n"
    "a field with \"?\" takes its value from the moment the plan is counted from, and \"?/N\"\n"
    "adds N to it each time, so 3900 becomes \"? ?/5 ?/1\" (seconds as they were, minutes +5,\n"
    "hours +1). An empty PLAN is taken as 3600; an interval of 0 or less becomes an empty\n"
    "CRON text, which fires every second; an interval of more than a day loses its days (the\n"
    "CRON text has no field for them). Each of these gets a warning, as do a plan that fires\n"
    "every second, one that never fires and a step larger than its field's range.\n"
    "options:\n"
    "  --from T    the moment to count from (default: now)\n"
    "  --count N   how many trigger times to show (default 5)\n"
    "  --start T   the plan's start time: no trigger at or before it\n"
    "  --end T     the plan's end time: no trigger after it\n"
    "The first line is the plan's seven fields as the library reads them; each time follows\n"
    "as \"YYYY-MM-DD hh:mm:ss Ddd, in ...\" with its weekday and its distance from --from.\n"
    "exit codes: 0 shown, 2 a plan the library refuses (the message gives its reason and the\n"
    "field) or an option that cannot be read";

const char* const kFieldNames[7] = {"second", "minute", "hour", "day-of-month", "month", "weekday", "year"};
const char* const kWeekdays[8] = {"", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::size_t kFields = 7;

// A plan the library refuses: printed after "prefetchctl plan: ".
struct PlanError {
    std::string message;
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
        throw UsageError(
            BadValueMessage("plan", option, text, "a date-time of the form YYYY-MM-DD hh:mm:ss[.zzz]"));
    return moment;
}

int ReadCount(const std::string& option, const std::string& text) {
    int count = 0;
    if (!StringUtils::TryReadDecimal(text, count) || count < 0 || text[0] == '+')
        throw UsageError(BadValueMessage("plan", option, text, "a count from 0 to 2147483647"));
    return count;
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
                throw UsageError("prefetchctl plan: unexpected argument \"" + argument + "\"");
            options.plan = argument;
            hasPlan = true;
            continue;
        }
        if (i + 1 >= arguments.size()) throw UsageError(MissingValueMessage("plan", argument));
        const std::string& value = arguments[++i];
        if (argument == "--from")
            options.from = ReadMoment(argument, value);
        else if (argument == "--count")
            options.count = ReadCount(argument, value);
        else if (argument == "--start")
            options.start = ReadMoment(argument, value);
        else
            options.end = ReadMoment(argument, value);
    }
    if (!hasPlan) throw UsageError("prefetchctl plan: no PLAN given");
    return options;
}

// The plan as the library reads it.
struct PlanReading {
    bool interval = false;             // a number of seconds, not a CRON text
    std::int64_t seconds = 0;          // the interval
    std::string stored;                // the CRON text the library stores
    std::vector<std::string> written;  // its fields as the parser splits them
    std::string fields;                // the seven fields the parser reads
    TChronSchedule schedule{};
};

void Warn(const std::string& text) {
    std::fprintf(stderr, "prefetchctl plan: warning: %s\n", text.c_str());
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// The field the parser fails in, as it parses them: in order, the first
// one that does not parse on its own.
std::string FailingField(const std::vector<std::string>& fields) {
    for (std::size_t k = 0; k < kFields && k < fields.size(); ++k) {
        try {
            ParseChronEntry(ChronFieldBounds[k].low, ChronFieldBounds[k].high, fields[k]);
        } catch (const Exception&) {
            return kFieldNames[k];
        }
    }
    return std::string();
}

std::string NumberingOf(const std::string& field) {
    if (field == "weekday") return " (weekdays are numbered 1 = Monday to 7 = Sunday)";
    if (field == "month") return " (months are numbered 1 = January to 12 = December)";
    return std::string();
}

PlanReading ReadPlan(const std::string& plan) {
    PlanReading reading;
    reading.interval = StringUtils::TryReadDecimal64(plan.empty() ? "3600" : plan, reading.seconds);
    reading.stored = TSchedule::IntervalToChron(plan);
    reading.written = StringUtils::SplitNonEmpty(reading.stored, " \r\n");
    try {
        ParseChronSchedule(reading.stored, reading.schedule);
    } catch (const Exception& e) {
        const std::string field = FailingField(reading.written);
        // The parser's one error about the plan as a whole.
        const std::string whole =
            field.empty() && e.Message() == "Schedule is not in valid CRON format"
                ? " (every field is \"?\" without a step: the plan would never move on from its first time)"
                : "";
        throw PlanError{(field.empty() ? "" : field + " field: ") + e.Message() + NumberingOf(field) + whole};
    }
    for (std::size_t k = 0; k < kFields; ++k)
        reading.fields +=
            (k ? " " : "") + (k < reading.written.size() ? reading.written[k] : std::string("*"));
    return reading;
}

// The error the library raises composing a time of value in field k.
std::string CompositionError(int k, int value) {
    try {
        TDateTime::EncodeDateTime(2000, 1, 1, k == cfHour ? value : 0, k == cfMinute ? value : 0,
                                  k == cfSecond ? value : 0);
    } catch (const Exception& e) {
        return e.Message();
    }
    return std::string();
}

// A second, minute or hour the parser takes but no time can be made of: the
// search fails when it composes a time from it, and ends the event.
void RefuseValuesNoTimeHolds(const PlanReading& reading) {
    for (int k = cfSecond; k <= cfHour; ++k) {
        const TChronEntry& entry = reading.schedule[k];
        const TChronBounds bounds = ChronFieldBounds[k];
        if (entry.Relative) continue;
        const int low = entry.Values.empty() ? entry.MinValue : entry.Values.front();
        const int high = entry.Values.empty() ? entry.MaxValue : entry.Values.back();
        const int outside = low < bounds.low ? low : high > bounds.high ? high : bounds.low;
        if (outside == bounds.low) continue;
        throw PlanError{
            Format("%s field: %d is outside %d-%d: the library takes the text, but its search for "
                   "a time fails on that value and ends the event (%s)",
                   kFieldNames[k], outside, bounds.low, bounds.high, CompositionError(k, outside).c_str())};
    }
}

// "1 h 5 min": the days, hours, minutes and seconds that are not 0.
std::string Span(std::int64_t seconds) {
    const struct {
        std::int64_t size;
        const char* unit;
    } units[] = {{86400, "d"}, {3600, "h"}, {60, "min"}, {1, "s"}};
    std::string text;
    for (const auto& u : units) {
        if (seconds < u.size) continue;
        text += (text.empty() ? "" : " ") + std::to_string(seconds / u.size) + " " + u.unit;
        seconds %= u.size;
    }
    return text;
}

// "in 1 h 5 min", to the nearest second.
std::string Distance(std::int64_t milliseconds) {
    const std::int64_t seconds = (milliseconds + 500) / 1000;
    return seconds <= 0 ? "in under 1 s" : "in " + Span(seconds);
}

// What the library's conversion and field filling make of the text.
void WarnAboutTheText(const std::string& plan, const PlanReading& reading) {
    if (plan.empty()) Warn("an empty PLAN is taken as 3600: every hour");
    if (reading.interval && reading.seconds <= 0)
        Warn("the interval " + plan +
             " is not 1 second or more: the library stores an empty CRON text, "
             "which it reads as \"* * * * * * *\", every second");
    if (reading.interval && reading.seconds > 86400)
        Warn("the interval " + plan + " (" + Span(reading.seconds) +
             ") is more than a day, and the CRON text the library makes of it, " + Quoted(reading.stored) +
             ", has no field for days: the days are lost, and it fires as the times below show, not every " +
             plan + " s");
    if (reading.interval) return;
    const std::size_t count = reading.written.size();
    if (count < kFields)
        Warn(Quoted(plan) +
             (count == 0 ? " has no fields" : " has " + std::to_string(count) + " of the seven fields") +
             " (second minute hour day month weekday year): the library fills the other " +
             std::to_string(kFields - count) + " with \"*\" and reads " + Quoted(reading.fields));
    if (count > kFields) {
        std::string ignored;
        for (std::size_t k = kFields; k < count; ++k)
            ignored += (k > kFields ? " " : "") + reading.written[k];
        Warn(Quoted(plan) + " has " + std::to_string(count) + " fields: the library reads the first seven" +
             " and ignores " + Quoted(ignored));
    }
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
            Warn(Format("%s field: the step %d wraps past the field's %lld values and counts as %lld",
                        kFieldNames[k], entry.Step, static_cast<long long>(span),
                        static_cast<long long>(entry.Step % span)));
        else if (!entry.Relative && entry.Step > 1 && entry.Step >= span)
            Warn(Format("%s field: the step %d is larger than the range %d-%d, so only %d matches",
                        kFieldNames[k], entry.Step, entry.MinValue, entry.MaxValue, entry.MinValue));
    }
}

// The library's search; an error it raises is its refusal of the plan.
TDateTime NextTime(const TChronSchedule& schedule, TDateTime after, const PlanOptions& options) {
    try {
        return NextChronTime(schedule, after, options.start, options.end);
    } catch (const Exception& e) {
        throw PlanError{"the library's search for the next time fails: " + e.Message()};
    }
}

// What the first times say of the plan as a whole.
void WarnAboutTheTimes(const PlanReading& reading, const PlanOptions& options, TDateTime first) {
    if (first.IsZero()) {
        PlanOptions endless = options;
        endless.end = TDateTime();
        const bool endCuts =
            !options.end.IsZero() && !NextTime(reading.schedule, options.from, endless).IsZero();
        Warn(endCuts ? "the plan has no time between " + options.from.ToString() + " and its end time " +
                           options.end.ToString()
                     : "the plan never fires: no time after " + options.from.ToString() +
                           " matches all its fields");
        return;
    }
    const TDateTime second = NextTime(reading.schedule, first, options);
    if (!second.IsZero() && second.Milliseconds() - first.Milliseconds() == 1000)
        Warn("the plan fires every second (" + first.ToString() + ", then " + second.ToString() + ")");
}

int Show(const PlanOptions& options) {
    const PlanReading reading = ReadPlan(options.plan);
    RefuseValuesNoTimeHolds(reading);
    const TDateTime first = NextTime(reading.schedule, options.from, options);
    WarnAboutTheText(options.plan, reading);
    WarnAboutSteps(reading.schedule);
    WarnAboutTheTimes(reading, options, first);
    std::fflush(stderr);
    std::printf("%s\n", reading.fields.c_str());
    TDateTime t = options.from;
    for (int i = 0; i < options.count; ++i) {
        t = i == 0 ? first : NextTime(reading.schedule, t, options);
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
    const PlanOptions options = ReadOptions(arguments);  // a UsageError is main's to print
    try {
        return Show(options);
    } catch (const PlanError& e) {
        std::fprintf(stderr, "prefetchctl plan: %s\n", e.message.c_str());
    } catch (const Exception& e) {
        std::fprintf(stderr, "prefetchctl plan: %s\n", e.Message().c_str());
    }
    return 2;
}

prefetchctl::PrefetchCommand registration({"plan", kUsage, &Run, kHelp});

}  // namespace
