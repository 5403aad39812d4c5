#include "prereader/PathText.h"

#include "rtl/Text.h"

namespace prereader {

std::string FileExtension(std::string_view fileName) {
    // By character: a double-byte letter of the name may end in the byte of "\\".
    const std::size_t cut = FindLastCharacterOf(fileName, "\\:.");
    if (cut == std::string_view::npos || fileName[cut] != '.') return std::string();
    return std::string(fileName.substr(cut));
}

std::size_t FindTextAscii(std::string_view text, std::string_view what) {
    if (what.empty()) return 0;
    if (what.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + what.size() <= text.size(); ++i) {
        std::size_t j = 0;
        while (j < what.size() && AsciiUpper(text[i + j]) == AsciiUpper(what[j])) ++j;
        if (j == what.size()) return i;
    }
    return std::string_view::npos;
}

}  // namespace prereader
