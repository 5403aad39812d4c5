// Text conversion in one place: 8-bit text is std::string in the system ANSI
// code page (or UTF-8 where a caller says so), wide text is std::wstring in
// UTF-16; 8-bit paths are in the code page of the 8-bit file calls, which a
// host can switch to the OEM code page. Also the ASCII case folding, the
// character-wise look at a path's separators, and the decimal number helpers
// that the subsystems share.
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

// The code page in which this process's 8-bit file calls (CreateFileA,
// FindFirstFileA, GetFileAttributesA, ...) take and give names: the ANSI code
// page, or the OEM code page once the host has called SetFileApisToOEM. Every
// 8-bit path the library builds from wide text is spelled in it, and turned
// back into wide text with it, or a name would reach another file or none.
// The code page's number (GetACP or GetOEMCP), asked anew on each call: the
// host may switch at any time.
unsigned FileApiCodePage();

// An 8-bit path in the file calls' code page as UTF-16, for the wide calls.
std::wstring FileApiToWide(std::string_view path);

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

// 8-bit paths looked at by character. In a double-byte code page (932, 936,
// 949, 950) the second byte of a character may be 0x5C, the byte of "\"
// (the second byte of "\x83\x5C" in 932), so a path's last byte being 0x5C
// does not make its last character a "\". codePage is the code page the path
// is spelled in, by default the file calls' one.

// Where the character after the one that begins at position begins:
// position + 2 at a lead byte that has a byte after it, else position + 1.
std::size_t NextCharacter(std::string_view text, std::size_t position, unsigned codePage);

// Position of the last character of text that is one of the ASCII characters
// of set; npos when there is none.
std::size_t FindLastCharacterOf(std::string_view text, std::string_view set,
                                unsigned codePage = FileApiCodePage());

// Position of the first occurrence of what in text that begins at a
// character of text, not at its second byte ("\\temp\\" is not in "\\x83\\temp\\"
// of code page 932, whose 0x5C is the second byte of a letter); npos when
// there is none.
std::size_t FindAtCharacter(std::string_view text, std::string_view what,
                            unsigned codePage = FileApiCodePage());

// The last character of path is "\".
bool EndsWithBackslash(std::string_view path, unsigned codePage = FileApiCodePage());

// folder with one "\" at its end, added unless it is there: the form in
// which a folder's entries are named by appending their names. An empty
// folder becomes "\".
std::string WithTrailingBackslash(std::string folder, unsigned codePage = FileApiCodePage());

// Decimal text of a number.
std::string IntToStr(std::int64_t value);

// A decimal integer: optional blanks before, an optional sign, digits, nothing
// after. StrToInt raises EConvertError "'%s' is not a valid integer value".
bool TryStrToInt(std::string_view text, int& value);
int StrToInt(std::string_view text);
