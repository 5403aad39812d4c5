// The 8-bit spelling of names that the file system hands over in UTF-16.
// Everything below works on 8-bit paths in the ANSI code page, but a folder
// may hold names that code page cannot hold. Converted with best fit, such
// a name turns into another one: under code page 1252 the fullwidth full
// stop and reverse solidus become "." and "\", so a name can climb out of
// its folder or name the folder itself, and a letter the code page lacks
// becomes "?", which opens nothing. So names are enumerated with the wide
// calls and converted exactly or not at all; an entry whose name does not
// convert exactly is reached by its short 8.3 name, or not at all.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// The 8-bit spelling of one name (a single path component) in the ANSI code
// page: true when every character converts exactly (no best fit, no default
// character) and the name is usable as a component of a path: not empty,
// not "." or "..", and holding none of \ / : * ? " < > |. On false,
// spelling is left unspecified.
bool TryExactAnsiName(std::wstring_view name, std::string& spelling);

// The 8-bit spelling of a whole path handed over in UTF-16 (a product folder
// from the repository or the keeper list): true when every character
// converts exactly and none is NUL. A path that converts only by best fit
// names another place (fullwidth reverse solidi and full stops around a
// name become "\..\"), so it is never guessed.
bool TryExactAnsiPath(std::wstring_view path, std::string& spelling);

// How a find entry is reached through the 8-bit calls: by its long name when
// that converts exactly, otherwise by its short 8.3 name when it has one
// that does. False when neither: the entry cannot be named and is to be
// passed over.
bool TryAnsiFindName(const WIN32_FIND_DATAW& entry, std::string& spelling);

// name with every character that does not convert shown as "?", for log
// lines only: never a name to open.
std::string AnsiNameForLog(std::wstring_view name);

namespace file_names_testing {
// Makes TryAnsiFindName ignore short names, as on a volume that keeps none
// (Wine makes one for every name that is not 8.3). For tests only.
void SetShortNamesIgnored(bool ignored);
}  // namespace file_names_testing
