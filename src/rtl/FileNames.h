// The 8-bit spelling of names that the file system hands over in UTF-16.
// Everything below works on 8-bit paths in the ANSI code page, but a folder
// may hold names that code page cannot hold. Converted with best fit, such
// a name turns into another one: under code page 1252 the fullwidth full
// stop and reverse solidus become "." and "\", so a name can climb out of
// its folder or name the folder itself, and a letter the code page lacks
// becomes "?", which opens nothing. So names are enumerated with the wide
// calls and converted exactly or not at all; an entry whose name does not
// convert exactly is reached by its short 8.3 name, or not at all.
// The code page is the one the 8-bit file calls use (rtl/Text.h,
// FileApiCodePage): the ANSI one, or the OEM one in a host that asked for it.
//
// Some names the file system can hold are not what the path calls open:
// through Windows 10 a path that ends in "com1.log" or "CON.spf" opens the
// serial port or the console, and one that ends in "list.spf." or "x.dll "
// opens "list.spf" or "x.dll". A name found in a folder is therefore never
// used when it is either; such names are made only around the path calls.
// A path that a list or a source writes is passed over when it names a
// device; its trailing dots and blanks the system trims, as for any program
// that opens the path, and the path names what its writer meant.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// name's base (up to its first "." or ":", trailing blanks left out) is a
// DOS device name, letters in either case: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM1 to COM9 and LPT1 to LPT9 (with the superscript digits 1, 2
// and 3 too), whatever extension follows.
bool IsDeviceName(std::wstring_view name);

// name is one that the path calls do not take as it stands: a device name,
// or one that ends in a "." or a blank, which they trim.
bool IsReservedName(std::wstring_view name);

// An 8-bit path in the file calls' code page has a component, "\" or "/"
// apart, that is a device name.
bool HasDeviceNameComponent(std::string_view path);

// The 8-bit spelling of one name (a single path component) in the file
// calls' code page: true when every character converts exactly (no best
// fit, no default character) and the name is usable as a component of a
// path: not empty, not "." or "..", not reserved (IsReservedName), and
// holding none of \ / : * ? " < > |. On false, spelling is left unspecified.
bool TryExactAnsiName(std::wstring_view name, std::string& spelling);

// The 8-bit spelling of a whole path handed over in UTF-16 (a product folder
// from the repository or the keeper list): true when every character
// converts exactly and none is NUL. A path that converts only by best fit
// names another place (fullwidth reverse solidi and full stops around a
// name become "\..\"), so it is never guessed.
bool TryExactAnsiPath(std::wstring_view path, std::string& spelling);

// How a find entry is reached through the 8-bit calls: by its long name when
// that converts exactly, otherwise by its short 8.3 name when it has one
// that does. False when neither, and when the long name is reserved: the
// entry is to be passed over.
bool TryAnsiFindName(const WIN32_FIND_DATAW& entry, std::string& spelling);

// 8-bit text in the ANSI code page (a prefetch list's line) spelled for the
// file calls: the same bytes where they read the ANSI code page, otherwise
// the same characters in theirs, exactly. False when a character has no
// exact spelling there; spelling is then left unspecified.
bool TryFileApiSpelling(std::string_view ansiText, std::string& spelling);

// name with every character that does not convert shown as "?", for log
// lines only: never a name to open.
std::string AnsiNameForLog(std::wstring_view name);

namespace file_names_testing {
// Makes TryAnsiFindName ignore short names, as on a volume that keeps none
// (Wine makes one for every name that is not 8.3). For tests only.
void SetShortNamesIgnored(bool ignored);
}  // namespace file_names_testing
