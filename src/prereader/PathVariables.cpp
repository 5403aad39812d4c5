#include "prereader/PathVariables.h"

#include <shlobj.h>

#include "prereader/DarirAraDadadu.h"
#include "prereader/PathText.h"

namespace prereader {

namespace {

// An empty text is no value.
std::optional<std::string> Known(std::string value) {
    if (value.empty()) return std::nullopt;
    return value;
}

std::optional<std::string> ShellFolder(int csidl) { return Known(GetSpecialFolderPath(csidl)); }

std::optional<std::string> QxPath() {
    const std::string drive = GetSystemDrive();
    if (drive.empty()) return std::nullopt;
    return drive + "\\Talwick";
}

std::optional<std::string> BinHome(std::string productFolder) {
    if (!productFolder.empty() && productFolder.back() == '\\') productFolder.pop_back();
    return Known(productFolder);
}

}  // namespace

PathVariables::PathVariables(const std::string& productFolder)
    : variables_{{
          {"%SYSTEM%", ShellFolder(CSIDL_SYSTEM)},
          {"%SYSTEMX86%", ShellFolder(CSIDL_SYSTEMX86)},
          {"%WINDOWS%", ShellFolder(CSIDL_WINDOWS)},
          {"%FONTS%", ShellFolder(CSIDL_FONTS)},
          {"%PROGRAMFILES%", ShellFolder(CSIDL_PROGRAM_FILES)},
          {"%PROGRAMFILESX86%", ShellFolder(CSIDL_PROGRAM_FILESX86)},
          {"%QXPATH%", QxPath()},
          {"%BINHOME%", BinHome(productFolder)},
      }} {}

bool PathVariables::Expand(std::string& line) const {
    for (const Variable& variable : variables_) {
        const std::string_view name = variable.name;
        const std::size_t position = FindTextAscii(line, name);
        if (position == std::string::npos) continue;
        if (!variable.value) return false;
        line.replace(position, name.size(), *variable.value);
    }
    return true;
}

}  // namespace prereader
