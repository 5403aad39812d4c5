// Undoing escapes and writing them, side by side: the reader's one set of
// unescaping rules and the writer's escaping.
#include "json/JsonEscapes.h"

#include "json/JsonErrors.h"
#include "json/JsonIntf.h"
#include "json/JsonNumbers.h"

namespace jsontext {

// ---- undoing ---------------------------------------------------------------------------

namespace {
// Appends the characters of s[start, end) to out: decoded from the code page
// for bytes, as they are for UTF-16.
template <typename Char>
void AppendChars(std::wstring& out, const Char* s, int start, int end, unsigned codePage) {
    if (end <= start) return;
    if constexpr (sizeof(Char) == 1)
        AppendBytes(out, s + start, end - start, codePage);
    else
        out.append(s + start, static_cast<std::size_t>(end - start));
}

// Stands for the result when escapes are only checked: the same walk raises
// the same errors, and nothing is kept.
struct CheckOnly {
    void reserve(std::size_t) {}
    CheckOnly& operator+=(wchar_t) { return *this; }
};
template <typename Char>
void AppendChars(CheckOnly&, const Char*, int, int, unsigned) {}

// Unescapes s[0, count) onto out (std::wstring or CheckOnly).
template <typename Char, typename Out>
void UnescapeOnto(Out& out, const Char* s, int count, int limit, const char* className, unsigned codePage);
}  // namespace

// The one set of unescaping rules, for UTF-16 text and for the bytes of a
// document kept narrow alike: the bytes are decoded as they are copied, so a
// string read from bytes goes straight into its result. Every escape is
// ASCII, and no byte of a longer sequence is, so decoding the runs between
// escapes gives the same text as decoding first.
template <typename Char>
std::wstring Unescape(const Char* s, int count, int limit, const char* className, unsigned codePage) {
    std::wstring out;
    if (count <= 0) return out;
    out.reserve(static_cast<std::size_t>(count));
    UnescapeOnto(out, s, count, limit, className, codePage);
    return out;
}

namespace {
template <typename Char, typename Out>
void UnescapeOnto(Out& out, const Char* s, int count, int limit, const char* className, unsigned codePage) {
    int i = 0;
    while (i < count) {
        // A run without backslashes, copied (or decoded) at once.
        int run = i;
        while (run < count && s[run] != '\\') ++run;
        AppendChars(out, s, i, run, codePage);
        i = run;
        if (i >= count) break;
        if (++i >= count) {
            // A backslash at the very end: inside the reader it escapes the
            // string's closing quote; standing alone it is kept.
            if (i < limit)
                AppendChars(out, s, i, i + 1, codePage);
            else
                out += L'\\';
            break;
        }
        const unsigned e = s[i];
        switch (e) {
            case 'b':
                out += L'\b';
                break;
            case 't':
                out += L'\t';
                break;
            case 'n':
                out += L'\n';
                break;
            case 'f':
                out += L'\f';
                break;
            case 'r':
                out += L'\r';
                break;
            case 'u': {
                if (i + 4 >= count) RaiseParseError(className, L"Json is not correct!");
                unsigned code = 0;
                for (int k = 1; k <= 4; ++k) {
                    const int digit = HexDigit(s[i + k]);
                    if (digit < 0) {
                        std::wstring message = L"Illegal four-hex-digits \"";
                        AppendChars(message, s, i + 1, limit, codePage);
                        message += L'"';
                        throw EJsonException(std::move(message));
                    }
                    code = code * 16 + static_cast<unsigned>(digit);
                }
                out += static_cast<wchar_t>(code);
                i += 4;
                break;
            }
            default:
                if (sizeof(Char) == 1 && e >= 0x80) {
                    // The escaped character is the first of a run of bytes: the
                    // run is decoded as a whole on the next step.
                    continue;
                }
                out += static_cast<wchar_t>(e);
                break;
        }
        ++i;
    }
}
}  // namespace

template <typename Char>
std::wstring UnescapeQuoted(const Char* s, int contentStart, int contentEnd, const JsonDocument* document,
                            const char* className) {
    const unsigned codePage = document ? document->CodePage() : 0;
    return Unescape(s + contentStart, contentEnd - contentStart, contentEnd - contentStart + 1, className,
                    codePage);
}

template <typename Char>
void CheckEscapesQuoted(const Char* s, int contentStart, int contentEnd, const JsonDocument* document,
                        const char* className) {
    CheckOnly nothing;
    UnescapeOnto(nothing, s + contentStart, contentEnd - contentStart, contentEnd - contentStart + 1,
                 className, document ? document->CodePage() : 0);
}

void AppendUnescapedQuoted(std::wstring& out, const TextRef& content, const char* className) {
    const JsonDocument* document = content.Document();
    if (!document || content.Empty()) return;
    out.reserve(out.size() + static_cast<std::size_t>(content.Length()));
    WithChars(*document, [&](const auto* s) {
        UnescapeOnto(out, s + content.Offset(), content.Length(), content.Length() + 1, className,
                     document->CodePage());
    });
}

// ---- writing ---------------------------------------------------------------------------

void AppendEscaped(std::wstring& out, const wchar_t* chars, int count) {
    int runStart = 0;
    for (int i = 0; i < count; ++i) {
        const wchar_t c = chars[i];
        wchar_t escape = 0;
        switch (c) {
            case L'\b':
                escape = L'b';
                break;
            case L'\t':
                escape = L't';
                break;
            case L'\n':
                escape = L'n';
                break;
            case L'\f':
                escape = L'f';
                break;
            case L'\r':
                escape = L'r';
                break;
            case L'"':
            case L'/':
            case L'\\':
                escape = c;
                break;
            default:
                // The other control characters have no short escape; written
                // as they are, they would make the text no JSON at all.
                if (c >= 0x20) continue;
                break;
        }
        out.append(chars + runStart, static_cast<std::size_t>(i - runStart));
        out += L'\\';
        if (escape) {
            out += escape;
        } else {
            static const wchar_t kHex[] = L"0123456789abcdef";
            out += L"u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        runStart = i + 1;
    }
    out.append(chars + runStart, static_cast<std::size_t>(count - runStart));
}

// The unescaping for both kinds of document.
template std::wstring Unescape<wchar_t>(const wchar_t*, int, int, const char*, unsigned);
template std::wstring Unescape<unsigned char>(const unsigned char*, int, int, const char*, unsigned);
template std::wstring UnescapeQuoted<wchar_t>(const wchar_t*, int, int, const JsonDocument*, const char*);
template std::wstring UnescapeQuoted<unsigned char>(const unsigned char*, int, int, const JsonDocument*,
                                                    const char*);
template void CheckEscapesQuoted<wchar_t>(const wchar_t*, int, int, const JsonDocument*, const char*);
template void CheckEscapesQuoted<unsigned char>(const unsigned char*, int, int, const JsonDocument*,
                                                const char*);

}  // namespace jsontext
