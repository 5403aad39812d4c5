// From a recorded start to the lines of a prefetch list: one line per file
// the start read or mapped, named through %BINHOME% below the product
// folder, through the shell-folder variables below those folders, and by
// its absolute path otherwise, in the ANSI code page. Everything else the
// start touched is counted by the reason it stays out.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Recording.h"

namespace recorder {

enum LeftOut {
    loWritten,  // created or opened for writing
    loFolder,
    loPipe,
    loDevice,       // consoles, devices, device paths
    loRemote,       // network and removable drives
    loUnspellable,  // no exact ANSI spelling, and no short name that has one
    loTemp,         // below a \temp\ folder
    loWindows,      // below the Windows folder, without --system
    loFailed,       // every open of it failed (missing, refused)
    loGone,         // no longer a file when the start was over
    loMisread,      // a line the pass would expand to another path
    loFolded,       // its every line compares equal to another file's, as the pass's merge compares
    loCount
};
// "created or written", "folders", ... for the summary.
const char* LeftOutPhrase(LeftOut reason);

struct ListOptions {
    std::wstring productFolder;  // full path
    bool system = false;         // keep files below the Windows folder
};

struct LearnedList {
    std::vector<std::string> lines;  // ANSI, sorted without regard to case, each once
    std::uint64_t bytes = 0;         // of the files the lines name
    std::array<unsigned, loCount> leftOut{};
    std::array<std::vector<std::wstring>, loCount> leftOutPaths;
};

LearnedList MakeLearnedList(const Recording& recording, const ListOptions& options);

// The product folder as the pass's %BINHOME%: its ANSI spelling, or its
// short name's; empty when it has neither.
std::string AnsiProductFolder(const std::wstring& productFolder);
// Whether the code page spells the product folder exactly, as a pass needs
// to read the product at all.
bool ExactAnsiProductFolder(const std::wstring& productFolder);

// Sorts lines as the pass orders a merged list (CompareStringA without
// regard to case) and keeps one of each set of equal lines.
void SortUnique(std::vector<std::string>& lines);

}  // namespace recorder
