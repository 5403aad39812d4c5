// Small text rules on 8-bit paths that the pre-reader applies in more than
// one place: the extension of a file name, the test for a local absolute
// path, and case-insensitive search. Internal to the pre-reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace prereader {

// From the last "." of the name part, the dot included; empty when the name
// part has no dot.
std::string FileExtension(std::string_view fileName);

// A drive letter, a colon and a backslash: a path on a local or mapped
// drive, never a relative, network (\\server) or device (\\.\, \\?\) path.
bool IsLocalAbsolutePath(std::string_view path);

// Position of the first occurrence of what in text, ASCII letters compared
// without regard to case; npos when there is none.
std::size_t FindTextAscii(std::string_view text, std::string_view what);

}  // namespace prereader
