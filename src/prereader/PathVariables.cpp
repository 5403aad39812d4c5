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

std::optional<std::string> ShellFolder(int csidl) {
    return Known(GetSpecialFolderPath(csidl));
}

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
    : PathVariables(Values{ShellFolder(CSIDL_SYSTEM), ShellFolder(CSIDL_SYSTEMX86),
                           ShellFolder(CSIDL_WINDOWS), ShellFolder(CSIDL_FONTS),
                           ShellFolder(CSIDL_PROGRAM_FILES), ShellFolder(CSIDL_PROGRAM_FILESX86), QxPath(),
                           BinHome(productFolder)}) {}

PathVariables::PathVariables(const Values& values)
    : variables_{{
          {"%SYSTEM%", values[0]},
          {"%SYSTEMX86%", values[1]},
          {"%WINDOWS%", values[2]},
          {"%FONTS%", values[3]},
          {"%PROGRAMFILES%", values[4]},
          {"%PROGRAMFILESX86%", values[5]},
          {"%QXPATH%", values[6]},
          {"%BINHOME%", values[7]},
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
