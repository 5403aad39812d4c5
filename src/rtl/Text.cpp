#include "rtl/Text.h"

#include <windows.h>

#include "rtl/Exceptions.h"

#include <climits>

std::wstring MultiByteToWide(std::string_view text, unsigned codePage) {
    // The system call fails on a length of 0, so empty text is answered here.
    if (text.empty()) return std::wstring();
    // Called without a buffer, it returns the size needed. The byte count is explicit, so no
    // terminator is counted and embedded zeros are converted too.
    const int length =
        ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string WideToMultiByte(std::wstring_view text, unsigned codePage) {
    if (text.empty()) return std::string();
    // The last two arguments must be null for CP_UTF8. With an ANSI code page, characters it lacks
    // become the system's default character, unreported.
    const int length = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                             0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0)
        ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), result.data(), length,
                              nullptr, nullptr);
    return result;
}

std::wstring AnsiToWide(std::string_view text) {
    return MultiByteToWide(text, CP_ACP);
}
std::string WideToAnsi(std::wstring_view text) {
    return WideToMultiByte(text, CP_ACP);
}
unsigned FileApiCodePage() {
    return ::AreFileApisANSI() ? ::GetACP() : ::GetOEMCP();
}
std::wstring FileApiToWide(std::string_view path) {
    return MultiByteToWide(path, FileApiCodePage());
}
std::wstring Utf8ToWide(std::string_view text) {
    return MultiByteToWide(text, CP_UTF8);
}
std::string WideToUtf8(std::wstring_view text) {
    return WideToMultiByte(text, CP_UTF8);
}

namespace {
// Only A-Z and a-z change, whatever the character type.
template <typename Char>
Char UpperAscii(Char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 'a' + 'A') : c;
}
template <typename Char>
Char LowerAscii(Char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}
template <typename Char, typename Fold>
std::basic_string<Char> FoldEach(std::basic_string_view<Char> text, Fold fold) {
    std::basic_string<Char> result(text);
    for (Char& c : result) c = fold(c);
    return result;
}
}  // namespace

char AsciiUpper(char c) {
    return UpperAscii(c);
}
char AsciiLower(char c) {
    return LowerAscii(c);
}

std::string AsciiUpperCase(std::string_view text) {
    return FoldEach(text, UpperAscii<char>);
}
std::string AsciiLowerCase(std::string_view text) {
    return FoldEach(text, LowerAscii<char>);
}
std::wstring AsciiUpperCase(std::wstring_view text) {
    return FoldEach(text, UpperAscii<wchar_t>);
}
std::wstring AsciiLowerCase(std::wstring_view text) {
    return FoldEach(text, LowerAscii<wchar_t>);
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

std::size_t NextCharacter(std::string_view text, std::size_t position, unsigned codePage) {
    // No code page has a lead byte below 0x80, so ASCII text asks nothing.
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte >= 0x80 && position + 1 < text.size() && ::IsDBCSLeadByteEx(codePage, byte)) return position + 2;
    return position + 1;
}

std::size_t FindLastCharacterOf(std::string_view text, std::string_view set, unsigned codePage) {
    // A byte's role depends on every byte before it, so the scan starts at
    // the front; paths are short.
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < text.size(); i = NextCharacter(text, i, codePage))
        if (set.find(text[i]) != std::string_view::npos) found = i;
    return found;
}

std::size_t FindAtCharacter(std::string_view text, std::string_view what, unsigned codePage) {
    // Most texts hold no occurrence at all; the characters are only counted
    // up to each occurrence found.
    std::size_t character = 0;
    for (std::size_t found = text.find(what); found != std::string_view::npos;
         found = text.find(what, found + 1)) {
        while (character < found) character = NextCharacter(text, character, codePage);
        if (character == found) return found;
    }
    return std::string_view::npos;
}

bool EndsWithBackslash(std::string_view path, unsigned codePage) {
    if (path.empty() || path.back() != '\\') return false;
    return FindLastCharacterOf(path, "\\", codePage) == path.size() - 1;
}

std::string WithTrailingBackslash(std::string folder, unsigned codePage) {
    if (!EndsWithBackslash(folder, codePage)) folder += '\\';
    return folder;
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

// On false, value is left untouched.
bool TryStrToInt(std::string_view text, int& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Rejects empty text, blanks alone and a lone sign.
    if (i == text.size()) return false;
    long long magnitude = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so magnitude cannot overflow however long the text. One above
        // INT_MAX passes for now: -2147483648 is valid.
        if (magnitude > static_cast<long long>(INT_MAX) + 1) return false;
    }
    // Without a minus, 2147483648 is refused here.
    if (!negative && magnitude > INT_MAX) return false;
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return true;
}

int StrToInt(std::string_view text) {
    int value = 0;
    if (!TryStrToInt(text, value)) RaiseInvalidInteger(std::string(text));
    return value;
}
