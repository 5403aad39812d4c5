// Inside the JSON library only: what kind of value a piece of text is, and
// the number forms, read and written: integers (decimal and hexadecimal),
// floats with "." as the separator whatever the C library's locale, and the
// words true, false and null.
#pragma once

#include <cstdint>
#include <string>

#include "json/JsonIntf.h"

namespace jsontext {

// Kind analysis of one piece.
// For a float, floatValue (when given) receives the number as a double.
template <typename Char>
JsonValueKind AnalyzeKind(const Char* chars, int count, double* floatValue = nullptr);
template <typename Char>
bool TryTextToInt64(const Char* chars, int count, std::int64_t& value);
template <typename Char>
bool TryTextToFloat(const Char* chars, int count, long double& value);
template <typename Char>
bool TryTextToDouble(const Char* chars, int count, double& value);
template <typename Char>
bool SameTextAsciiW(const Char* chars, int count, const char* word);

// The value of a hexadecimal digit, or -1.
inline int HexDigit(unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// The writer's forms.
void AppendFloat(std::wstring& out, double value);
void AppendInteger(std::wstring& out, std::int64_t value);

}  // namespace jsontext
