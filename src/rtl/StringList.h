// String lists of 8-bit text lines: the plain list that keeps lines in the
// order they were added, and the sorted list that orders lines as the user's
// locale collation does with letter case ignored and keeps the first of
// lines that compare equal. Lists filled from outside input (a product's
// prefetch lists) are merged in bulk with AddLines, whose cost does not
// depend on the order the lines come in.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE): <0, 0 or >0.
int CompareTextLocale(std::string_view a, std::string_view b);

class TStringList {
public:
    int Count() const { return static_cast<int>(lines_.size()); }
    bool Empty() const { return lines_.empty(); }
    // Raises EListError "List index out of bounds (%d)" outside 0..Count-1.
    const std::string& operator[](int index) const;
    void Add(std::string line) { lines_.push_back(std::move(line)); }
    void Clear() { lines_.clear(); }
    void Delete(int index);
    // Hands the lines over, in their order, and leaves the list empty.
    std::vector<std::string> TakeLines() { return std::exchange(lines_, {}); }

    // Replaces the content with the lines of text: lines end with CR LF, LF
    // or CR; a NUL byte ends the text; the last line needs no line end; an
    // empty text has no lines. Nothing is trimmed.
    void SetText(std::string_view text);
    // Loads a whole file as 8-bit text with SetText's rules. The file is
    // opened for reading and shares reading only, so a file that another
    // handle holds open for writing cannot be loaded. Raises EOSError
    // "Cannot open file \"<name>\". <system text>" when it cannot be opened.
    void LoadFromFile(const std::string& fileName);

    std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
    std::vector<std::string>::const_iterator end() const { return lines_.end(); }

private:
    std::vector<std::string> lines_;
};

class TSortedStringList {
public:
    int Count() const { return static_cast<int>(lines_.size()); }
    bool Empty() const { return lines_.empty(); }
    const std::string& operator[](int index) const;
    // Inserts line in collation order; when an equal line is already there,
    // nothing changes and the result is false. A line that sorts after the
    // last one costs one comparison, so lines added in order stay cheap.
    bool Add(std::string line);
    // The same list as Add of every line, one after the other in their order
    // (of equal lines the one already held or the first given stays), in
    // O(n log n) for the n lines of the list and of lines together, whatever
    // their order. The lines are moved in, not copied. Looks at the calling
    // thread's stop request (rtl/StopRequest.h) every few thousand lines:
    // when it is set, the list stays as it was and the result is false.
    bool AddLines(std::vector<std::string>&& lines);
    // Position of the line that compares equal, or -1.
    int IndexOf(std::string_view line) const;
    bool Contains(std::string_view line) const { return IndexOf(line) >= 0; }
    void Clear() { lines_.clear(); }
    void Delete(int index);

    std::vector<std::string>::const_iterator begin() const { return lines_.begin(); }
    std::vector<std::string>::const_iterator end() const { return lines_.end(); }

private:
    // First position whose line does not sort before line.
    int LowerBound(std::string_view line) const;
    std::vector<std::string> lines_;
};
