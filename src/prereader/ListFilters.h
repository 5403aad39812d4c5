// The filters of one prefetch list: the directives that stand at the head of
// the merged list (FILTEREXT, FILTERDIR) and the built-in exclusions that
// apply to files found under folder entries. Internal to the pre-reader.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace prereader {

// The zero-based field of a ","-separated text, untrimmed; empty past the end.
std::string GetDelimitedField(std::string_view text, std::size_t index);
std::size_t CountChar(std::string_view text, char character);
// A backslash in front and behind unless the text has one there already;
// an empty text stays empty.
std::string WrapBackslashes(std::string_view text);

class ListFilters {
public:
    // Takes the directives from the first lines of the merged list, before
    // any variable is expanded: only among the first five lines and never on
    // the last one; a later directive replaces an earlier one.
    static ListFilters FromListHead(std::span<const std::string> lines);

    // Built-in extensions, then the FILTEREXT fields.
    bool IsFilteredExt(std::string_view fileName) const;
    // "\temp\" anywhere in the path, then the FILTERDIR fields framed by
    // backslashes, all in lower case.
    bool IsFilteredDir(std::string_view fileName) const;

    // Which rule passes fileName over, for an account of the pass: the
    // rules in the order the two tests above apply them, with the extension
    // or folder frame that matched; frNone when none does.
    enum FilterRule { frNone, frBuiltinExtension, frFilterExt, frTempFolder, frFilterDir };
    FilterRule MatchingRule(std::string_view fileName, std::string& matched) const;

    const std::string& FilterExt() const { return filterExt_; }
    const std::string& FilterDir() const { return filterDir_; }

private:
    std::string filterExt_;
    std::string filterDir_;
    // Derived from the values once, since every listed file is tested: the
    // non-empty FILTEREXT fields, and the FILTERDIR fields framed by
    // backslashes in lower case.
    std::vector<std::string> extFields_;
    std::vector<std::string> dirFrames_;
};

}  // namespace prereader
