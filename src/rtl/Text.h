// Text conversion in one place: 8-bit text is std::string in the system ANSI
// code page (or UTF-8 where a caller says so), wide text is std::wstring in
// UTF-16. Also the ASCII case folding and decimal number helpers that the
// subsystems share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// MultiByteToWideChar / WideCharToMultiByte with the given code page.
std::wstring MultiByteToWide(std::string_view text, unsigned codePage);
std::string WideToMultiByte(std::wstring_view text, unsigned codePage);

// The same with the ANSI code page (CP_ACP).
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);

// The same with UTF-8 (CP_UTF8).
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// ASCII letters only; every other byte or code unit is left as it stands.
char AsciiUpper(char c);
char AsciiLower(char c);
std::string AsciiUpperCase(std::string_view text);
std::string AsciiLowerCase(std::string_view text);
std::wstring AsciiUpperCase(std::wstring_view text);
std::wstring AsciiLowerCase(std::wstring_view text);
// Same length and equal after folding ASCII letters to one case.
bool SameTextAscii(std::string_view a, std::string_view b);

// folder with one "\" at its end, added unless it is there: the form in
// which a folder's entries are named by appending their names. An empty
// folder becomes "\".
std::string WithTrailingBackslash(std::string folder);

// Decimal text of a number.
std::string IntToStr(std::int64_t value);

// A decimal integer: optional blanks before, an optional sign, digits, nothing
// after. StrToInt raises EConvertError "'%s' is not a valid integer value".
bool TryStrToInt(std::string_view text, int& value);
int StrToInt(std::string_view text);
