// One product's share of a prefetch pass, as the manager runs it: the list
// files of PRODUCT\QXPrefetch\ are collected, merged and pre-read for the
// product folder, between the library units' start-up and tear-down.
//   pass_bench.exe PRODUCT-FOLDER
// Prints the list files found and the reads made.
#include <cstdio>
#include <string>

#include "ReadCounter.h"
#include "entry/LibraryLifecycle.h"
#include "entry/PreReaderMain.h"
#include "rtl/StringList.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pass_bench PRODUCT-FOLDER\n");
        return 2;
    }
    std::string productFolder = argv[1];
    if (productFolder.empty() || productFolder.back() != '\\') productFolder += '\\';

    InitializeLibraryUnits();
    StartCountingReads();
    TSortedStringList listFiles;
    TPreReaderManager::CollectPrefetchFiles(productFolder + "QXPrefetch\\", listFiles);
    TPreReaderManager::PreReadPrefetchFiles(listFiles, productFolder);
    const ReadCount counted = CountedReads();
    FinalizeLibraryUnits(false);

    std::printf("lists=%d reads=%u bytes=%llu\n", listFiles.Count(), counted.reads,
                static_cast<unsigned long long>(counted.bytes));
    return listFiles.Empty() ? 1 : 0;
}
