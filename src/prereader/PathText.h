// Small text rules on 8-bit paths that the pre-reader applies in more than
// one place: the extension of a file name and case-insensitive search.
// Internal to the pre-reader.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace prereader {

// From the last "." of the name part, the dot included; empty when the name
// part has no dot.
std::string FileExtension(std::string_view fileName);

// Position of the first occurrence of what in text, ASCII letters compared
// without regard to case; npos when there is none.
std::size_t FindTextAscii(std::string_view text, std::string_view what);

}  // namespace prereader
