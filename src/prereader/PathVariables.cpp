/*
 * Replaces path variables in a line of text. Expand walks the table in order and asks ValueOf for
 * each name it finds; ValueOf computes a missing value by its index and keeps it in the table. The
 * row order thus binds both constructors, Values and ValueOf. Values are kept from const methods
 * without a lock, so threads must not share an object still resolving.
 */
#include "prereader/PathVariables.h"

#include <shlobj.h>

#include <iterator>

#include "prereader/DarirAraDadadu.h"
#include "prereader/PathText.h"
#include "rtl/Text.h"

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

// One trailing backslash goes, since the line brings its own: "C:\App\" in "%BINHOME%\a.dll" gives
// "C:\App\a.dll".
std::optional<std::string> BinHome(std::string productFolder) {
    if (EndsWithBackslash(productFolder)) productFolder.pop_back();
    return Known(productFolder);
}

}  // namespace

PathVariables::PathVariables(const std::string& productFolder)
    : productFolder_(productFolder),
      variables_{{
          {"%SYSTEM%", false, std::nullopt},
          {"%SYSTEMX86%", false, std::nullopt},
          {"%WINDOWS%", false, std::nullopt},
          {"%FONTS%", false, std::nullopt},
          {"%PROGRAMFILES%", false, std::nullopt},
          {"%PROGRAMFILESX86%", false, std::nullopt},
          {"%QXPATH%", false, std::nullopt},
          {"%BINHOME%", false, std::nullopt},
      }} {}

PathVariables::PathVariables(const Values& values)
    : variables_{{
          {"%SYSTEM%", true, values[0]},
          {"%SYSTEMX86%", true, values[1]},
          {"%WINDOWS%", true, values[2]},
          {"%FONTS%", true, values[3]},
          {"%PROGRAMFILES%", true, values[4]},
          {"%PROGRAMFILESX86%", true, values[5]},
          {"%QXPATH%", true, values[6]},
          {"%BINHOME%", true, values[7]},
      }} {}

const std::optional<std::string>& PathVariables::ValueOf(std::size_t index) const {
    const Variable& variable = variables_[index];
    if (!variable.resolved) {
        static constexpr int kShellFolders[] = {CSIDL_SYSTEM,  CSIDL_SYSTEMX86,     CSIDL_WINDOWS,
                                                CSIDL_FONTS,   CSIDL_PROGRAM_FILES, CSIDL_PROGRAM_FILESX86};
        // Rows 0 to 5 match kShellFolders in order, 6 is %QXPATH% and 7 %BINHOME%.
        if (index < std::size(kShellFolders))
            variable.value = ShellFolder(kShellFolders[index]);
        else if (index == 6)
            variable.value = QxPath();
        else
            variable.value = BinHome(productFolder_);
        // Set after a failed lookup too, so nullopt is kept and not asked for again.
        variable.resolved = true;
    }
    return variable.value;
}

bool PathVariables::Expand(std::string& line) const {
    for (std::size_t index = 0; index < variables_.size(); ++index) {
        const std::string_view name = variables_[index].name;
        // The closing percent sign is part of the name, so %SYSTEM% does not match inside
        // %SYSTEMX86%.
        const std::size_t position = FindTextAscii(line, name);
        if (position == std::string::npos) continue;
        const std::optional<std::string>& value = ValueOf(index);
        // Variables earlier in the order may already be replaced here, so the line can be left
        // half expanded.
        if (!value) return false;
        line.replace(position, name.size(), *value);
    }
    return true;
}

}  // namespace prereader
