// prefetchctl plan: shows when a plan fires. Prints the CRON text the plan
// is stored as, then successive trigger times, each the next one after the
// previous, and "none" once there is no further time. The output is kept
// plain so that scripts can read it.
#include <cstdio>

#include "Command.h"
#include "rtl/DateTime.h"
#include "rtl/Exceptions.h"
#include "scheduler/f_Scheduler.h"
#include "scheduler/f_StringUtils.h"

namespace {

const char kUsage[] =
    "  prefetchctl plan PLAN --from \"YYYY-MM-DD hh:mm:ss[.zzz]\" [--count N] [--start T] [--end T]";

struct PlanOptions {
    std::string plan;
    TDateTime from;
    bool hasFrom = false;
    int count = 5;
    TDateTime start;
    TDateTime end;
};

TDateTime ReadMoment(const std::string& option, const std::string& text) {
    TDateTime moment;
    if (!TDateTime::TryParse(text, moment))
        throw EConvertError(Format("%s: '%s' is not a date-time of the form YYYY-MM-DD hh:mm:ss[.zzz]",
                                   option.c_str(), text.c_str()));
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
            if (hasPlan) throw EConvertError(Format("plan: unexpected argument '%s'", argument.c_str()));
            options.plan = argument;
            hasPlan = true;
            continue;
        }
        if (i + 1 >= arguments.size())
            throw EConvertError(Format("plan: %s needs a value", argument.c_str()));
        const std::string& value = arguments[++i];
        if (argument == "--from") {
            options.from = ReadMoment(argument, value);
            options.hasFrom = true;
        } else if (argument == "--count") {
            options.count = StringUtils::ReadDecimal(value);
            if (options.count < 0) throw EConvertError("plan: --count must not be negative");
        } else if (argument == "--start") {
            options.start = ReadMoment(argument, value);
        } else {
            options.end = ReadMoment(argument, value);
        }
    }
    if (!hasPlan || !options.hasFrom) throw EConvertError(Format("usage:\n%s", kUsage));
    return options;
}

int Run(const std::vector<std::string>& arguments) {
    const PlanOptions options = ReadOptions(arguments);
    const std::string chron = TSchedule::IntervalToChron(options.plan);
    TChronSchedule schedule{};
    ParseChronSchedule(chron, schedule);
    std::printf("%s\n", chron.c_str());
    TDateTime t = options.from;
    for (int i = 0; i < options.count; ++i) {
        t = NextChronTime(schedule, t, options.start, options.end);
        if (t.IsZero()) {
            std::printf("none\n");
            break;
        }
        std::printf("%s\n", t.ToString().c_str());
    }
    std::fflush(stdout);
    return 0;
}

prefetchctl::PrefetchCommand registration({"plan", kUsage, &Run});

}  // namespace
