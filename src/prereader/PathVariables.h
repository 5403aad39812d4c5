// The path variables of a prefetch list (%SYSTEM%, %BINHOME%, ...), their
// values computed once per list, and their expansion in a line. Internal to
// the pre-reader.
//
// A value is computed when a line first names its variable, not when the
// list is opened: most lists name none, and asking the shell for its folders
// loads shell32 and ole32 into the host, which costs more than reading a
// short list.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace prereader {

class PathVariables {
public:
    // Resolves each variable on first use; productFolder gives %BINHOME%.
    explicit PathVariables(const std::string& productFolder);
    // Given values, in the order of expansion: %SYSTEM%, %SYSTEMX86%,
    // %WINDOWS%, %FONTS%, %PROGRAMFILES%, %PROGRAMFILESX86%, %QXPATH%,
    // %BINHOME%; nullopt for a value that could not be found.
    using Values = std::array<std::optional<std::string>, 8>;
    explicit PathVariables(const Values& values);

    // Replaces the first occurrence of each variable, in the fixed order,
    // letters compared without regard to case. False when the line holds a
    // variable whose value could not be found: such a line must be passed
    // over, since dropping the variable would leave a path relative to the
    // drive root, such as "\*" for "%SYSTEMX86%\*".
    bool Expand(std::string& line) const;

private:
    struct Variable {
        const char* name;
        mutable bool resolved;
        mutable std::optional<std::string> value;
    };
    const std::optional<std::string>& ValueOf(std::size_t index) const;

    std::string productFolder_;
    std::array<Variable, 8> variables_;
};

}  // namespace prereader
