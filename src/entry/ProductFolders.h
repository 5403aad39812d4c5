// How a pass spells a product folder: the folder part of a program path
// (the keeper list names programs, not folders), and the one canonical form
// of a folder under which the pass's folder set holds it, so that two
// sources naming one folder differently still give one entry of the set.
#pragma once

#include <string>

namespace prefetch_pass {

// The part of a program path up to and including its last "\" or ":";
// empty when it has neither.
std::string FolderPartOf(const std::string& programPath);

// folder, known to exist, in its full and long form with a trailing
// backslash, so that every spelling of one folder (letter case aside, which
// the set ignores) gives the same text: "C:\Prod\.", "C:/Prod/", "C:\Prod\\"
// and an 8.3 short name all become "C:\Prod\".
std::string CanonicalProductFolder(const std::string& folder);

}  // namespace prefetch_pass
