#include "prereader/ListFilters.h"

#include "prereader/PathText.h"
#include "rtl/Text.h"

namespace prereader {

namespace {

constexpr std::string_view kFilterExtDirective = "!%CMD:FILTEREXT%";
constexpr std::string_view kFilterDirDirective = "!%CMD:FILTERDIR%";
constexpr std::size_t kDirectiveLines = 5;

// Extensions of files that products keep changing (databases, logs) or that
// are rarely opened at start-up (help files, spreadsheets).
constexpr std::string_view kExcludedExtensions[] = {".db",  ".db-shm", ".db-wal", ".log",
                                                    ".chm", ".cll",    ".xls",    ".xlsx"};

// The text after the first "="; without "=", the line without its first character.
std::string DirectiveValue(const std::string& line) {
    const std::size_t equals = line.find('=');
    // substr(1) throws on an empty line; FromListHead passes only lines that contain a directive,
    // so a first character exists.
    if (equals == std::string::npos) return line.substr(1);
    return line.substr(equals + 1);
}

// "*.tmp,*.bak" becomes ".tmp,.bak", the dotted form that the built-in extensions have too.
std::string WithoutAsterisks(std::string text) {
    std::erase(text, '*');
    return text;
}

// The number of fields is the number of "," plus one; empty ones never match.
std::vector<std::string> NonEmptyFields(std::string_view text) {
    std::vector<std::string> fields;
    const std::size_t count = CountChar(text, ',') + 1;
    for (std::size_t i = 0; i < count; ++i)
        if (std::string field = GetDelimitedField(text, i); !field.empty()) fields.push_back(std::move(field));
    return fields;
}

}  // namespace

std::string GetDelimitedField(std::string_view text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        const std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) return std::string();
        start = comma + 1;
    }
    // For "a,b,c" and index 1, start is 2 and end is 3, which gives "b". After a trailing comma
    // start equals the size, which substr still accepts, and the field is empty.
    const std::size_t end = text.find(',', start);
    return std::string(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::size_t CountChar(std::string_view text, char character) {
    std::size_t count = 0;
    for (char c : text) count += c == character;
    return count;
}

std::string WrapBackslashes(std::string_view text) {
    if (text.empty()) return std::string();
    std::string wrapped;
    if (text.front() != '\\') wrapped += '\\';
    wrapped += text;
    // By character: in a double-byte code page a field may end in a
    // character whose second byte is that of "\\".
    if (!EndsWithBackslash(text)) wrapped += '\\';
    return wrapped;
}

ListFilters ListFilters::FromListHead(std::span<const std::string> lines) {
    ListFilters filters;
    // Adding to i rather than subtracting from the unsigned size keeps an empty list from wrapping
    // round. Of three lines, indexes 0 and 1 are looked at.
    for (std::size_t i = 0; i < kDirectiveLines && i + 1 < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find(kFilterExtDirective) != std::string::npos)
            filters.filterExt_ = WithoutAsterisks(DirectiveValue(line));
        if (line.find(kFilterDirDirective) != std::string::npos) filters.filterDir_ = DirectiveValue(line);
    }
    // Split only after the loop, so that a replaced directive leaves no fields behind.
    filters.extFields_ = NonEmptyFields(filters.filterExt_);
    // "Cache" becomes "\cache\", which matches "c:\app\cache\x.dat" but not "c:\app\cache2\x.dat".
    for (const std::string& field : NonEmptyFields(filters.filterDir_))
        filters.dirFrames_.push_back(AsciiLowerCase(WrapBackslashes(field)));
    return filters;
}

bool ListFilters::IsFilteredExt(std::string_view fileName) const {
    const std::string extension = AsciiLowerCase(FileExtension(fileName));
    for (std::string_view excluded : kExcludedExtensions)
        if (extension == excluded) return true;
    for (const std::string& field : extFields_)
        if (SameTextAscii(field, extension)) return true;
    return false;
}

// Folding ASCII letters never touches a lead byte (0x81 and above), so the
// lowered path has the characters of the path.
bool ListFilters::IsFilteredDir(std::string_view fileName) const {
    const std::string lowered = AsciiLowerCase(fileName);
    if (FindAtCharacter(lowered, "\\temp\\") != std::string::npos) return true;
    for (const std::string& frame : dirFrames_)
        if (FindAtCharacter(lowered, frame) != std::string::npos) return true;
    return false;
}

ListFilters::FilterRule ListFilters::MatchingRule(std::string_view fileName, std::string& matched) const {
    const auto found = [&matched](std::string_view what, FilterRule rule) {
        matched = what;
        return rule;
    };
    const std::string extension = AsciiLowerCase(FileExtension(fileName));
    for (std::string_view excluded : kExcludedExtensions)
        if (extension == excluded) return found(excluded, frBuiltinExtension);
    for (const std::string& field : extFields_)
        if (SameTextAscii(field, extension)) return found(field, frFilterExt);
    const std::string lowered = AsciiLowerCase(fileName);
    if (FindAtCharacter(lowered, "\\temp\\") != std::string::npos) return found("\\temp\\", frTempFolder);
    for (const std::string& frame : dirFrames_)
        if (FindAtCharacter(lowered, frame) != std::string::npos) return found(frame, frFilterDir);
    return found("", frNone);
}

}  // namespace prereader
