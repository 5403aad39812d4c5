#include "scheduler/ChronSchedule.h"

#include <algorithm>
#include <set>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/Text.h"
#include "scheduler/f_StringUtils.h"

const std::array<TChronBounds, 7> ChronFieldBounds = {{
    {0, 59},      // second
    {0, 59},      // minute
    {0, 23},      // hour
    {1, 31},      // day of month
    {1, 12},      // month
    {1, 7},       // day of week
    {1900, 3000}  // year
}};

namespace {

using StringUtils::Contains;
using StringUtils::ReadDecimal;
using StringUtils::TextAfter;
using StringUtils::TextBefore;

// A list such as 0-2000000000,5 would otherwise fill memory one value at a
// time; no field has anywhere near this many meaningful values.
constexpr std::int64_t kMaxListValues = 100000;

TChronEntry StarEntry(int low, int high, int step) {
    return TChronEntry{low, high, std::max(1, step), false, {}};
}

TChronEntry RelativeEntry(int low, int high, int step) {
    return TChronEntry{low, high, step, true, {}};
}

TChronEntry RangeEntry(std::string_view text, int step) {
    const int a = ReadDecimal(TextBefore(text, '-'));
    const int b = ReadDecimal(TextAfter(text, '-'));
    return TChronEntry{a, b, std::max(1, step), false, {}};
}

// The texts a list takes, in the order first taken; a text equal to one
// taken before (letter case aside) is not taken again.
class ListTexts {
public:
    void Take(std::string text) {
        if (seen_.insert(AsciiLowerCase(text)).second) texts_.push_back(std::move(text));
        if (static_cast<std::int64_t>(texts_.size()) > kMaxListValues)
            throw EConvertError(Format("'%s' lists too many values", field_.c_str()));
    }
    explicit ListTexts(std::string_view field) : field_(field) {}
    const std::vector<std::string>& Texts() const { return texts_; }

private:
    std::string field_;
    std::set<std::string> seen_;
    std::vector<std::string> texts_;
};

// An item a-b or a-b/s of a list: a, a + s, ... up to b.
void TakeRangeItem(const std::string& item, ListTexts& list) {
    int step = 1;
    std::string_view range = item;
    if (Contains(item, '/')) {
        step = ReadDecimal(TextAfter(item, '/'));
        range = TextBefore(item, '/');
    }
    const std::int64_t a = ReadDecimal(TextBefore(range, '-'));
    const std::int64_t b = ReadDecimal(TextAfter(range, '-'));
    // A step below 1 never reaches b.
    if (step < 1) throw EConvertError(Format("'%s' has a step below 1", item.c_str()));
    for (std::int64_t v = a; v <= b; v += step) list.Take(IntToStr(v));
}

TChronEntry ListEntry(int low, int high, std::string_view text) {
    ListTexts list(text);
    for (const std::string& item : StringUtils::SplitNonEmpty(text, ",\r\n")) {
        if (Contains(item, '-'))
            TakeRangeItem(item, list);
        else
            list.Take(item);
    }
    TChronEntry entry;
    for (const std::string& taken : list.Texts()) entry.Values.push_back(ReadDecimal(taken));
    // A list that allows nothing (only separators, or only empty ranges) is
    // no plan at all; say so rather than search for ever.
    if (entry.Values.empty()) RaiseInvalidInteger(std::string(text));
    std::sort(entry.Values.begin(), entry.Values.end());
    entry.MinValue = std::min(high, entry.Values.front());
    entry.MaxValue = std::max(low, entry.Values.back());
    entry.Step = 1;  // lists do not use it
    return entry;
}

std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

}  // namespace

TChronEntry ParseChronEntry(int lowBound, int highBound, std::string_view fieldText) {
    std::string_view text = fieldText;
    int step = 0;
    if (Contains(text, '/') && !Contains(text, ',')) {
        step = ReadDecimal(TextAfter(text, '/'));
        text = TextBefore(text, '/');
    }
    if (Contains(text, '*')) return StarEntry(lowBound, highBound, step);
    if (Contains(text, '?')) return RelativeEntry(lowBound, highBound, step);
    if (Contains(text, '-') && !Contains(text, ',')) return RangeEntry(text, step);
    return ListEntry(lowBound, highBound, text);
}

void ParseChronSchedule(std::string_view planText, TChronSchedule& schedule) {
    std::vector<std::string> fields = StringUtils::SplitNonEmpty(planText, " \r\n");
    while (fields.size() < schedule.size()) fields.emplace_back("*");
    for (std::size_t k = 0; k < schedule.size(); ++k)
        schedule[k] = ParseChronEntry(ChronFieldBounds[k].low, ChronFieldBounds[k].high, fields[k]);
    const bool allPinned = std::all_of(schedule.begin(), schedule.end(), [](const TChronEntry& entry) {
        return entry.Relative && entry.Step == 0;
    });
    if (allPinned) throw EConvertError("Schedule is not in valid CRON format");
}

std::int64_t TChronEntryHelper::AlignValue(const TChronEntry& entry, std::int64_t v, std::int64_t upper) {
    const std::int64_t low = entry.MinValue;
    if (entry.Relative) {
        const std::int64_t t = v + entry.Step;
        if (t <= upper) return t;
        const std::int64_t span = upper - low + 1;
        if (span <= 0) return low;
        return std::max(low, FloorMod(t, span));
    }
    if (!entry.Values.empty()) {
        const auto it = std::lower_bound(entry.Values.begin(), entry.Values.end(), v);
        return it == entry.Values.end() ? entry.Values.front() : *it;
    }
    // Star or range. A step below 1 only occurs in an entry that was never
    // parsed; treat it as 1 rather than divide by it.
    const std::int64_t step = std::max<std::int64_t>(1, entry.Step);
    if (v < low || v > upper) return low;
    const std::int64_t c = (v - low) % step;
    if (c == 0) return v;
    const std::int64_t d = v + step - c;
    return d > upper ? low : d;
}

std::int64_t TChronEntryHelper::AlignValue(const TChronEntry& entry, std::int64_t v) {
    return AlignValue(entry, v, entry.MaxValue);
}

std::int64_t TChronEntryHelper::FirstValue(const TChronEntry& entry, std::int64_t v, std::int64_t upper) {
    return AlignValue(entry, v, upper);
}

std::int64_t TChronEntryHelper::FirstValue(const TChronEntry& entry, std::int64_t v) {
    return AlignValue(entry, v);
}

std::int64_t TChronEntryHelper::NextValue(const TChronEntry& entry, std::int64_t v, std::int64_t upper) {
    return AlignValue(entry, entry.Relative ? v : v + 1, upper);
}

std::int64_t TChronEntryHelper::NextValue(const TChronEntry& entry, std::int64_t v) {
    return NextValue(entry, v, entry.MaxValue);
}
