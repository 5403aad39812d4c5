#include "rtl/FileNames.h"

#include <algorithm>
#include <atomic>

#include "rtl/Text.h"

namespace {

// WC_ERR_INVALID_CHARS, which the XP-level headers leave out; it only
// matters where the ANSI code page is UTF-8, which XP never is.
constexpr DWORD kFailOnInvalidCharacters = 0x80;

std::atomic<bool> shortNamesIgnored{false};

// Path separators, the drive and stream colon, wildcards and the characters
// Windows refuses in names: an 8-bit name holding one of them would be read
// as a different path or a pattern.
bool IsPathCharacter(wchar_t c) {
    switch (c) {
        case L'\\':
        case L'/':
        case L':':
        case L'*':
        case L'?':
        case L'"':
        case L'<':
        case L'>':
        case L'|':
            return true;
        default:
            return false;
    }
}

// The digits of COM1 to COM9 and LPT1 to LPT9; Windows counts the
// superscript one, two and three as digits there too.
bool IsPortDigit(wchar_t c) {
    return (c >= L'1' && c <= L'9') || c == L'\u00B9' || c == L'\u00B2' || c == L'\u00B3';
}

// Written for both widths, so that an ASCII path (most of them) is looked at
// as it stands; the superscript digits only arise in UTF-16.

// base equals device (upper-case ASCII), ASCII letters in either case.
template <typename Char>
bool IsDevice(std::basic_string_view<Char> base, std::string_view device) {
    if (base.size() != device.size()) return false;
    for (std::size_t i = 0; i < base.size(); ++i) {
        const Char c = base[i];
        const Char upper = (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 'a' + 'A') : c;
        if (upper != static_cast<Char>(device[i])) return false;
    }
    return true;
}

// The part of name that the path calls compare with the device names: up to
// its first "." (or ":", which a path may hold), trailing blanks left out.
template <typename Char>
std::basic_string_view<Char> DeviceBase(std::basic_string_view<Char> name) {
    std::size_t end = std::min(name.find(Char('.')), name.find(Char(':')));
    if (end == std::basic_string_view<Char>::npos) end = name.size();
    while (end > 0 && name[end - 1] == Char(' ')) --end;
    return name.substr(0, end);
}

template <typename Char>
bool IsDeviceNameOf(std::basic_string_view<Char> name) {
    const std::basic_string_view<Char> base = DeviceBase(name);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (IsDevice(base, device)) return true;
    return base.size() == 4 && (IsDevice(base.substr(0, 3), "COM") || IsDevice(base.substr(0, 3), "LPT")) &&
           IsPortDigit(static_cast<wchar_t>(base[3]));
}

template <typename Char>
bool HasDeviceNameComponentOf(std::basic_string_view<Char> path) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != Char('\\') && path[i] != Char('/')) continue;
        if (IsDeviceNameOf(path.substr(start, i - start))) return true;
        start = i + 1;
    }
    return false;
}

bool IsAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool IsUsableComponent(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    if (IsReservedName(name)) return false;
    for (const wchar_t c : name)
        if (c == L'\0' || IsPathCharacter(c)) return false;
    return true;
}

// Every ANSI code page spells ASCII as itself; most names are ASCII, and
// the walk of a large tree meets a great many of them.
bool TryAsciiName(std::wstring_view name, std::string& spelling) {
    for (const wchar_t c : name)
        if (c >= 0x80) return false;
    spelling.assign(name.size(), '\0');
    for (std::size_t i = 0; i < name.size(); ++i) spelling[i] = static_cast<char>(name[i]);
    return true;
}

bool TryConvertExactly(std::wstring_view name, std::string& spelling) {
    const int length = static_cast<int>(name.size());
    const UINT codePage = FileApiCodePage();
    // A UTF-8 code page takes no best-fit flag and reports no default
    // character; there, only unpaired surrogates fail, and they must fail.
    const bool utf8 = codePage == CP_UTF8;
    const DWORD flags = utf8 ? kFailOnInvalidCharacters : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* const usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int needed =
        ::WideCharToMultiByte(codePage, flags, name.data(), length, nullptr, 0, nullptr, usedDefaultOut);
    if (needed <= 0 || usedDefault) return false;
    spelling.assign(static_cast<std::size_t>(needed), '\0');
    const int written = ::WideCharToMultiByte(codePage, flags, name.data(), length, spelling.data(), needed,
                                              nullptr, usedDefaultOut);
    return written == needed && !usedDefault;
}

// The name field of a find entry, up to its terminating NUL.
template <std::size_t Size>
std::wstring_view FieldText(const wchar_t (&field)[Size]) {
    std::size_t length = 0;
    while (length < Size && field[length] != L'\0') ++length;
    return std::wstring_view(field, length);
}

}  // namespace

bool IsDeviceName(std::wstring_view name) {
    return IsDeviceNameOf(name);
}

bool IsReservedName(std::wstring_view name) {
    if (name.empty()) return false;
    return name.back() == L'.' || name.back() == L' ' || IsDeviceName(name);
}

bool HasDeviceNameComponent(std::string_view path) {
    if (IsAscii(path)) return HasDeviceNameComponentOf(path);
    const std::wstring wide = FileApiToWide(path);
    return HasDeviceNameComponentOf(std::wstring_view(wide));
}

bool TryExactAnsiName(std::wstring_view name, std::string& spelling) {
    if (!IsUsableComponent(name)) return false;
    return TryAsciiName(name, spelling) || TryConvertExactly(name, spelling);
}

bool TryExactAnsiPath(std::wstring_view path, std::string& spelling) {
    if (path.find(L'\0') != std::wstring_view::npos) return false;
    if (path.empty()) {
        spelling.clear();
        return true;
    }
    return TryAsciiName(path, spelling) || TryConvertExactly(path, spelling);
}

bool TryAnsiFindName(const WIN32_FIND_DATAW& entry, std::string& spelling) {
    const std::wstring_view longName = FieldText(entry.cFileName);
    if (TryExactAnsiName(longName, spelling)) return true;
    // The short name of a device-like or trimmed name would reach the file,
    // but a name like that is made only to trip up path handling: leave it.
    if (IsReservedName(longName)) return false;
    if (shortNamesIgnored.load(std::memory_order_relaxed)) return false;
    const std::wstring_view shortName = FieldText(entry.cAlternateFileName);
    return !shortName.empty() && TryExactAnsiName(shortName, spelling);
}

bool TryFileApiSpelling(std::string_view ansiText, std::string& spelling) {
    if (FileApiCodePage() == ::GetACP() || IsAscii(ansiText)) {
        spelling.assign(ansiText);
        return true;
    }
    const int length = static_cast<int>(ansiText.size());
    const int needed =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansiText.data(), length, nullptr, 0);
    if (needed <= 0) return false;
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, ansiText.data(), length, wide.data(), needed) !=
        needed)
        return false;
    return TryConvertExactly(wide, spelling);
}

std::string AnsiNameForLog(std::wstring_view name) {
    if (name.empty()) return std::string();
    const int length = static_cast<int>(name.size());
    const UINT codePage = FileApiCodePage();
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int needed =
        ::WideCharToMultiByte(codePage, flags, name.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string text(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(codePage, flags, name.data(), length, text.data(), needed, nullptr, nullptr);
    return text;
}

namespace file_names_testing {
void SetShortNamesIgnored(bool ignored) {
    shortNamesIgnored.store(ignored);
}
}  // namespace file_names_testing
