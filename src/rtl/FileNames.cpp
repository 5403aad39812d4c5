#include "rtl/FileNames.h"

#include <atomic>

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

bool IsUsableComponent(std::wstring_view name) {
    if (name.empty() || name == L"." || name == L"..") return false;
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
    // A UTF-8 ANSI code page takes no best-fit flag and reports no default
    // character; there, only unpaired surrogates fail, and they must fail.
    const bool utf8 = ::GetACP() == CP_UTF8;
    const DWORD flags = utf8 ? kFailOnInvalidCharacters : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* const usedDefaultOut = utf8 ? nullptr : &usedDefault;
    const int needed =
        ::WideCharToMultiByte(CP_ACP, flags, name.data(), length, nullptr, 0, nullptr, usedDefaultOut);
    if (needed <= 0 || usedDefault) return false;
    spelling.assign(static_cast<std::size_t>(needed), '\0');
    const int written = ::WideCharToMultiByte(CP_ACP, flags, name.data(), length, spelling.data(), needed,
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
    if (TryExactAnsiName(FieldText(entry.cFileName), spelling)) return true;
    if (shortNamesIgnored.load(std::memory_order_relaxed)) return false;
    const std::wstring_view shortName = FieldText(entry.cAlternateFileName);
    return !shortName.empty() && TryExactAnsiName(shortName, spelling);
}

std::string AnsiNameForLog(std::wstring_view name) {
    if (name.empty()) return std::string();
    const int length = static_cast<int>(name.size());
    const DWORD flags = ::GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int needed =
        ::WideCharToMultiByte(CP_ACP, flags, name.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string text(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_ACP, flags, name.data(), length, text.data(), needed, nullptr, nullptr);
    return text;
}

namespace file_names_testing {
void SetShortNamesIgnored(bool ignored) {
    shortNamesIgnored.store(ignored);
}
}  // namespace file_names_testing
