/*
 * Implements the plain line list and the one-at-a-time operations of the sorted list. Add and
 * IndexOf both find their place with LowerBound, which relies on the lines being in
 * CompareTextLocale order without equal neighbours. Add keeps that order by inserting at the place
 * found, and Delete cannot disturb it.
 */
#include "rtl/StringList.h"

#include <windows.h>

#include "rtl/Exceptions.h"
#include "rtl/FileBytes.h"

int CompareTextLocale(std::string_view a, std::string_view b) {
    const int result = ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(),
                                        static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
    return result - CSTR_EQUAL;  // CSTR_LESS_THAN, CSTR_EQUAL, CSTR_GREATER_THAN are 1, 2, 3
}

const std::string& TStringList::operator[](int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
    return lines_[static_cast<std::size_t>(index)];
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
    lines_.erase(lines_.begin() + index);
}

// The text must not view this list's own lines, which are cleared before it is read. "a\r\n\nb\r"
// gives "a", "" and "b": the final line end starts no further line.
void TStringList::SetText(std::string_view text) {
    lines_.clear();
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        lines_.emplace_back(text.substr(start, end - start));
        if (end < text.size() && text[end] == '\r') {
            ++end;
            if (end < text.size() && text[end] == '\n') ++end;
        } else if (end < text.size()) {
            ++end;  // LF
        }
        start = end;
    }
}

// The file is read before SetText clears anything, so a failed read leaves the old lines in place.
void TStringList::LoadFromFile(const std::string& fileName) {
    SetText(ReadFileSharingRead(fileName));
}

const std::string& TSortedStringList::operator[](int index) const {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
    return lines_[static_cast<std::size_t>(index)];
}

// Halves [low, high) until it is empty. For "d" in a, c, e: c sorts before it, so low becomes 2; e
// does not, so high becomes 2, the result. Count() means every line sorts before it.
int TSortedStringList::LowerBound(std::string_view line) const {
    int low = 0;
    int high = Count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (CompareTextLocale(lines_[static_cast<std::size_t>(middle)], line) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

bool TSortedStringList::Add(std::string line) {
    // The comparison is strict, so a line equal to the last one falls through to the search and is
    // refused there.
    if (!lines_.empty() && CompareTextLocale(lines_.back(), line) < 0) {
        lines_.push_back(std::move(line));
        return true;
    }
    const int position = LowerBound(line);
    if (position < Count() && CompareTextLocale(lines_[static_cast<std::size_t>(position)], line) == 0)
        return false;
    lines_.insert(lines_.begin() + position, std::move(line));
    return true;
}

int TSortedStringList::IndexOf(std::string_view line) const {
    const int position = LowerBound(line);
    if (position < Count() && CompareTextLocale(lines_[static_cast<std::size_t>(position)], line) == 0)
        return position;
    return -1;
}

void TSortedStringList::Delete(int index) {
    if (index < 0 || index >= Count()) RaiseListIndexError(index);
    lines_.erase(lines_.begin() + index);
}
