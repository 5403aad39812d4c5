// The merge of one product's prefetch lines into the sorted list: a list of
// distinct paths in descending order, the worst order for adding lines one
// at a time into a sorted array, merged with AddLines as a pass merges a
// list file, against adding the same lines one by one with Add.
//   list_merge_bench.exe [LINES] [--no-peer]
// Prints one line per figure: the best of three rounds for the merges, one
// round for adding one by one (left out with --no-peer).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "rtl/StringList.h"

namespace {

double NowMs() {
    LARGE_INTEGER frequency{}, counter{};
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

std::vector<std::string> ListLines(int count, bool descending) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        const int number = descending ? count - 1 - index : index;
        char line[80];
        std::snprintf(line, sizeof line, "C:\\Program Files\\Talwick\\Prod\\data\\file%07d.dll", number);
        lines.emplace_back(line);
    }
    return lines;
}

double BestMergeMs(int count, bool descending) {
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::string> lines = ListLines(count, descending);
        TSortedStringList list;
        const double start = NowMs();
        list.AddLines(std::move(lines));
        const double elapsed = NowMs() - start;
        if (list.Count() != count) std::exit(1);
        if (elapsed < best) best = elapsed;
    }
    return best;
}

double OneByOneMs(int count) {
    const std::vector<std::string> lines = ListLines(count, true);
    TSortedStringList list;
    const double start = NowMs();
    for (const std::string& line : lines) list.Add(line);
    return NowMs() - start;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 100000;
    bool peer = true;
    for (int arg = 1; arg < argc; ++arg) {
        if (std::strcmp(argv[arg], "--no-peer") == 0)
            peer = false;
        else
            count = std::atoi(argv[arg]);
    }
    if (count <= 0) return 2;
    std::printf("merge of %d descending lines: %.0f ms\n", count, BestMergeMs(count, true));
    std::printf("merge of %d ascending lines: %.0f ms\n", count, BestMergeMs(count, false));
    std::printf("merge of %d descending lines: %.0f ms\n", 2 * count, BestMergeMs(2 * count, true));
    if (peer) std::printf("adding %d descending lines one by one: %.0f ms\n", count, OneByOneMs(count));
    return 0;
}
