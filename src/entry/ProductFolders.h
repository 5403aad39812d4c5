// The folder set of a prefetch pass: the product folders that the two
// product sources found, sorted as the user's collation orders them with
// letter case ignored, each product folder once.
#pragma once

#include <string>
#include <string_view>

#include "rtl/StringList.h"

namespace prefetch_pass {

// The part of a program path up to and including its last "\" or ":";
// empty when it has neither.
std::string FolderPartOf(const std::string& programPath);

// folder, known to exist, in its full and long form with a trailing
// backslash, so that every spelling of one folder (letter case aside, which
// the set ignores) gives the same text: "C:\Prod\.", "C:/Prod/", "C:\Prod\\"
// and an 8.3 short name all become "C:\Prod\".
std::string CanonicalProductFolder(const std::string& folder);

// A product ID of a source matches the filter when both have the same length
// and are equal after folding ASCII letters to one case.
bool ProductIdMatches(std::string_view productId, std::string_view filterPID);

}  // namespace prefetch_pass
