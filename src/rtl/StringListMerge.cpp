// The bulk merge of the sorted string list. Adding lines one by one costs a
// binary search of locale comparisons per line and, for lines that come in
// descending order, a move of every line held per insert: a list of 100,000
// lines took a minute. AddLines sorts instead. Under Wine a locale comparison
// costs about 2 us, so the sort compares the lines' sort keys
// (LCMapStringA with LCMAP_SORTKEY, one call per line) byte by byte, and the
// result is then checked against the locale comparison itself, one
// comparison per line: the key order is taken only when it agrees with
// CompareStringA on every neighbouring pair and every dropped duplicate.
// Where it does not (Wine calls a line of soft hyphens equal to an empty one,
// while their keys differ), the sort is done again with the locale
// comparison. Either way the merge sort below stays within its arrays for any
// comparison, consistent or not.
#include <windows.h>

#include <climits>
#include <cstring>

#include "rtl/StopRequest.h"
#include "rtl/StringList.h"

namespace {

// How many lines are worked through between two looks at the stop request.
constexpr std::size_t kStopCheckInterval = 4096;

class StopPoll {
public:
    // True when the thread has been asked to stop; asks only every few
    // thousand calls.
    bool Stopped(std::size_t done = 1) {
        sinceCheck_ += done;
        if (sinceCheck_ < kStopCheckInterval) return false;
        sinceCheck_ = 0;
        return StopRequested();
    }

private:
    std::size_t sinceCheck_ = 0;
};

using Index = std::size_t;

// The sort keys of a set of lines in one buffer: key i is the bytes from
// offsets[i] to offsets[i + 1].
class SortKeys {
public:
    // False when a key cannot be made (the caller then sorts with the locale
    // comparison) or when the thread is asked to stop (see StopPoll).
    bool Build(const std::vector<std::string*>& lines, StopPoll& poll) {
        offsets_.assign(1, 0);
        offsets_.reserve(lines.size() + 1);
        for (const std::string* line : lines) {
            if (poll.Stopped()) return false;
            if (!Append(*line)) return false;
            offsets_.push_back(bytes_.size());
        }
        return true;
    }

    bool Less(Index a, Index b) const { return Compare(a, b) < 0; }
    bool Equal(Index a, Index b) const { return Compare(a, b) == 0; }

private:
    static constexpr DWORD kFlags = LCMAP_SORTKEY | NORM_IGNORECASE;

    // An empty line has the empty key, which sorts first.
    bool Append(const std::string& line) {
        if (line.empty()) return true;
        if (line.size() > INT_MAX / 8) return false;
        const std::size_t start = bytes_.size();
        // Keys are about twice as long as the line; ask for the size only
        // when that guess is short.
        int room = static_cast<int>(line.size()) * 4 + 32;
        bytes_.resize(start + static_cast<std::size_t>(room));
        int written = Map(line, start, room);
        if (written == 0 && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
            room = Map(line, start, 0);
            if (room <= 0) return false;
            bytes_.resize(start + static_cast<std::size_t>(room));
            written = Map(line, start, room);
        }
        if (written <= 0) return false;
        bytes_.resize(start + static_cast<std::size_t>(written));
        return true;
    }

    int Map(const std::string& line, std::size_t at, int room) {
        return ::LCMapStringA(LOCALE_USER_DEFAULT, kFlags, line.data(), static_cast<int>(line.size()),
                              room == 0 ? nullptr : bytes_.data() + at, room);
    }

    int Compare(Index a, Index b) const {
        const std::size_t lengthA = offsets_[a + 1] - offsets_[a];
        const std::size_t lengthB = offsets_[b + 1] - offsets_[b];
        const int bytes = std::memcmp(bytes_.data() + offsets_[a], bytes_.data() + offsets_[b],
                                      lengthA < lengthB ? lengthA : lengthB);
        if (bytes != 0) return bytes;
        return lengthA < lengthB ? -1 : (lengthA > lengthB ? 1 : 0);
    }

    std::vector<char> bytes_;
    std::vector<std::size_t> offsets_;
};

// Merges the sorted runs order[from, middle) and order[middle, to) by less,
// through scratch. It only ever takes from the two runs, so a comparison
// that is not a strict weak order can give a poor order but never a bad
// index. False when the thread is asked to stop.
template <typename Less>
bool MergeRuns(std::vector<Index>& order, std::vector<Index>& scratch, std::size_t from, std::size_t middle,
               std::size_t to, const Less& less, StopPoll& poll) {
    std::size_t left = from;
    std::size_t right = middle;
    std::size_t out = from;
    while (left < middle && right < to) {
        // The left run came first: of equal lines it keeps its own.
        if (less(order[right], order[left]))
            scratch[out++] = order[right++];
        else
            scratch[out++] = order[left++];
    }
    while (left < middle) scratch[out++] = order[left++];
    while (right < to) scratch[out++] = order[right++];
    std::memcpy(order.data() + from, scratch.data() + from, (to - from) * sizeof(Index));
    return !poll.Stopped(to - from);
}

// Stable bottom-up merge sort of order[from, to) by less. False when the
// thread is asked to stop.
template <typename Less>
bool SortRange(std::vector<Index>& order, std::vector<Index>& scratch, std::size_t from, std::size_t to,
               const Less& less, StopPoll& poll) {
    for (std::size_t width = 1; width < to - from; width *= 2) {
        for (std::size_t start = from; start + width < to; start += 2 * width) {
            const std::size_t middle = start + width;
            const std::size_t end = to - middle > width ? middle + width : to;
            if (!MergeRuns(order, scratch, start, middle, end, less, poll)) return false;
        }
    }
    return true;
}

// The lines held (already in order) and the lines to add, one index space:
// indices below heldCount are the held lines.
struct MergeInput {
    std::vector<std::string*> lines;
    std::size_t heldCount = 0;
};

// The merged order of the lines, duplicates dropped: the new lines sorted
// and merged after the held ones. Empty with stopped set when the thread was
// asked to stop.
template <typename Less, typename Equal>
std::vector<Index> MergedOrder(const MergeInput& input, const Less& less, const Equal& equal, StopPoll& poll,
                               bool& stopped) {
    const std::size_t count = input.lines.size();
    std::vector<Index> order(count);
    for (Index index = 0; index < count; ++index) order[index] = index;
    std::vector<Index> scratch(count);
    stopped = !SortRange(order, scratch, input.heldCount, count, less, poll) ||
              !MergeRuns(order, scratch, 0, input.heldCount, count, less, poll);
    if (stopped) return {};
    // Each line that equals the one kept before it is a later duplicate.
    std::size_t kept = 0;
    for (std::size_t next = 0; next < count; ++next) {
        if (kept > 0 && equal(order[kept - 1], order[next])) continue;
        order[kept++] = order[next];
    }
    order.resize(kept);
    return order;
}

enum class KeyCheck { kHolds, kFails, kStopped };

// Whether the locale comparison agrees with the key order: every kept line
// sorts before the next one, and every dropped line equals the kept line of
// the same key.
KeyCheck CheckKeyOrder(const MergeInput& input, const std::vector<Index>& keptOrder, const SortKeys& keys,
                       StopPoll& poll) {
    std::vector<bool> kept(input.lines.size(), false);
    for (Index index : keptOrder) kept[index] = true;
    for (std::size_t position = 1; position < keptOrder.size(); ++position) {
        if (poll.Stopped()) return KeyCheck::kStopped;
        if (CompareTextLocale(*input.lines[keptOrder[position - 1]], *input.lines[keptOrder[position]]) >= 0)
            return KeyCheck::kFails;
    }
    for (Index index = 0; index < input.lines.size(); ++index) {
        if (kept[index]) continue;
        if (poll.Stopped()) return KeyCheck::kStopped;
        // The kept order is sorted by key: its first key not below the
        // dropped line's is the one it was dropped for.
        std::size_t low = 0;
        std::size_t high = keptOrder.size();
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (keys.Less(keptOrder[middle], index))
                low = middle + 1;
            else
                high = middle;
        }
        if (low == keptOrder.size() || !keys.Equal(keptOrder[low], index) ||
            CompareTextLocale(*input.lines[keptOrder[low]], *input.lines[index]) != 0)
            return KeyCheck::kFails;
    }
    return KeyCheck::kHolds;
}

}  // namespace

bool TSortedStringList::AddLines(std::vector<std::string>&& lines) {
    if (lines.empty()) return true;
    MergeInput input;
    input.heldCount = lines_.size();
    input.lines.reserve(lines_.size() + lines.size());
    for (std::string& line : lines_) input.lines.push_back(&line);
    for (std::string& line : lines) input.lines.push_back(&line);

    StopPoll poll;
    bool stopped = false;
    std::vector<Index> order;
    bool ordered = false;
    {
        SortKeys keys;
        if (keys.Build(input.lines, poll)) {
            const auto less = [&keys](Index a, Index b) { return keys.Less(a, b); };
            const auto equal = [&keys](Index a, Index b) { return keys.Equal(a, b); };
            order = MergedOrder(input, less, equal, poll, stopped);
            if (!stopped) {
                const KeyCheck check = CheckKeyOrder(input, order, keys, poll);
                ordered = check == KeyCheck::kHolds;
                stopped = check == KeyCheck::kStopped;
            }
        } else {
            stopped = StopRequested();
        }
    }
    if (stopped) return false;
    if (!ordered) {
        const auto less = [&input](Index a, Index b) {
            return CompareTextLocale(*input.lines[a], *input.lines[b]) < 0;
        };
        const auto equal = [&input](Index a, Index b) {
            return CompareTextLocale(*input.lines[a], *input.lines[b]) == 0;
        };
        order = MergedOrder(input, less, equal, poll, stopped);
        if (stopped) return false;
    }

    // Only the reservation can fail, before a line is moved: the list changes
    // all at once or not at all.
    std::vector<std::string> merged;
    merged.reserve(order.size());
    for (Index index : order) merged.push_back(std::move(*input.lines[index]));
    lines_.swap(merged);
    lines.clear();
    return true;
}
