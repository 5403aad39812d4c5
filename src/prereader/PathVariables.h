// The path variables of a prefetch list (%SYSTEM%, %BINHOME%, ...), their
// values computed once per list, and their expansion in a line. Internal to
// the pre-reader.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace prereader {

class PathVariables {
public:
    // Resolves every variable now; productFolder gives %BINHOME%.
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
        std::optional<std::string> value;
    };
    std::array<Variable, 8> variables_;
};

}  // namespace prereader
