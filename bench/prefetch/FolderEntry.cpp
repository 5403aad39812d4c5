// The pre-reader's side of a folder entry that reads nothing: a merged list
// of one folder entry over FOLDER and a FILTEREXT directive that filters out
// every file it holds, so the run is the listing and the filtering alone.
//   folder_entry_bench.exe FOLDER EXTENSION
// FOLDER is an absolute path; EXTENSION (".dat") is that of every file in
// it. Prints the reads made, which must be none.
#include <cstdio>
#include <string>

#include "ReadCounter.h"
#include "prereader/DarirAraDadadu.h"
#include "rtl/StringList.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: folder_entry_bench FOLDER EXTENSION\n");
        return 2;
    }
    std::string folder = argv[1];
    if (folder.empty() || folder.back() != '\\') folder += '\\';

    // Sorted as the manager merges a product's lists: the directive, which
    // begins with "!", comes first.
    TSortedStringList merged;
    merged.Add(folder + "*");
    merged.Add(std::string("!%CMD:FILTEREXT%=") + argv[2]);

    StartCountingReads();
    PreReadImageFromPF(merged, folder);
    const ReadCount counted = CountedReads();
    std::printf("reads=%u bytes=%llu\n", counted.reads, static_cast<unsigned long long>(counted.bytes));
    return counted.reads == 0 ? 0 : 1;
}
