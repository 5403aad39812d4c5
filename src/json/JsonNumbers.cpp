// Reading and writing numbers and the kind analysis of a piece of text.
#include "json/JsonNumbers.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace jsontext {

// ---- reading -----------------------------------------------------------------------

template <typename Char>
bool SameTextAsciiW(const Char* chars, int count, const char* word) {
    const int length = static_cast<int>(std::strlen(word));
    if (count != length) return false;
    for (int i = 0; i < count; ++i) {
        unsigned c = chars[i];
        if (c >= 'A' && c <= 'Z') c += 32;
        if (c != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

template <typename Char>
bool TryTextToInt64(const Char* s, int count, std::int64_t& value) {
    int i = 0;
    while (i < count && s[i] == L' ') ++i;
    bool negative = false;
    if (i < count && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
    bool hex = false;
    if (i < count && (s[i] == L'$' || s[i] == L'x' || s[i] == L'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < count && s[i] == L'0' && (s[i + 1] == L'x' || s[i + 1] == L'X')) {
        hex = true;
        i += 2;
    }
    if (i >= count) return false;
    std::uint64_t magnitude = 0;
    if (hex) {
        if (count - i > 16) {
            while (i < count && s[i] == L'0' && count - i > 16) ++i;  // leading zeros are harmless
            if (count - i > 16) return false;
        }
        for (; i < count; ++i) {
            const int digit = HexDigit(s[i]);
            if (digit < 0) return false;
            magnitude = magnitude * 16 + static_cast<unsigned>(digit);
        }
        value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
        return true;
    }
    // The largest magnitude is 922337203685477580 tens and 7 (8 when
    // negative): compared so, no 64-bit division per digit.
    constexpr std::uint64_t kLimitTens = 0x7FFFFFFFFFFFFFFFULL / 10;
    const unsigned limitUnits = negative ? 8 : 7;
    for (; i < count; ++i) {
        const unsigned c = s[i];
        if (c < '0' || c > '9') return false;
        const unsigned digit = c - '0';
        if (magnitude > kLimitTens || (magnitude == kLimitTens && digit > limitUnits)) return false;
        magnitude = magnitude * 10 + digit;
    }
    value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

namespace {
// Checks the float syntax (blanks around allowed, "." as the separator) and
// copies the number as ASCII for the C library's conversion.
template <typename Char>
bool FloatSyntax(const Char* s, int count, std::string& ascii) {
    int i = 0;
    while (i < count && s[i] == L' ') ++i;
    int end = count;
    while (end > i && s[end - 1] == L' ') --end;
    ascii.clear();
    if (i < end && (s[i] == L'+' || s[i] == L'-')) ascii += static_cast<char>(s[i++]);
    int digits = 0;
    for (; i < end && s[i] >= L'0' && s[i] <= L'9'; ++i, ++digits) ascii += static_cast<char>(s[i]);
    if (i < end && s[i] == L'.') {
        ascii += '.';
        for (++i; i < end && s[i] >= L'0' && s[i] <= L'9'; ++i, ++digits) ascii += static_cast<char>(s[i]);
    }
    if (digits == 0) return false;
    if (i < end && (s[i] == L'e' || s[i] == L'E')) {
        ascii += 'e';
        ++i;
        if (i < end && (s[i] == L'+' || s[i] == L'-')) ascii += static_cast<char>(s[i++]);
        int exponentDigits = 0;
        for (; i < end && s[i] >= L'0' && s[i] <= L'9'; ++i, ++exponentDigits)
            ascii += static_cast<char>(s[i]);
        if (exponentDigits == 0) return false;
    }
    return i == end;
}
}  // namespace

// The number of a checked float text, with "." as the separator whatever
// the C library's locale (a host may have set one with ","). Numbers beyond
// the double range go through the C library with its own separator, so that
// an underflow reads as (nearly) zero and an overflow does not convert. The
// extended conversion always does: from_chars gives it only double precision,
// and a string's integer needs all 64 bits of the mantissa.
template <typename Number>
bool ConvertFloat(const std::string& ascii, Number& value) {
    if constexpr (std::is_same_v<Number, double>) {
        const char* first = ascii.data() + (ascii[0] == '+' ? 1 : 0);
        const auto result = std::from_chars(first, ascii.data() + ascii.size(), value);
        if (result.ec == std::errc()) return true;
    }
    std::string local = ascii;
    const char separator = *std::localeconv()->decimal_point;
    for (char& c : local)
        if (c == '.') c = separator;
    value = static_cast<Number>(std::strtold(local.c_str(), nullptr));
    return value - value == 0;
}

template <typename Char>
bool TryTextToFloat(const Char* s, int count, long double& value) {
    std::string ascii;
    return FloatSyntax(s, count, ascii) && ConvertFloat(ascii, value);
}

template <typename Char>
bool TryTextToDouble(const Char* s, int count, double& value) {
    std::string ascii;
    return FloatSyntax(s, count, ascii) && ConvertFloat(ascii, value);
}

template <typename Char>
JsonValueKind AnalyzeKind(const Char* s, int count, double* floatValue) {
    std::int64_t integer = 0;
    if (count < 2)
        return TryTextToInt64(s, count, integer) ? JsonValueKind::jvInteger : JsonValueKind::jvNull;
    const unsigned first = s[0], last = s[count - 1];
    if (first == L'{' && last == L'}') return JsonValueKind::jvObject;
    if (first == L'[' && last == L']') return JsonValueKind::jvArray;
    if (first == L'"' && last == L'"') return JsonValueKind::jvString;
    if (SameTextAsciiW(s, count, "null")) return JsonValueKind::jvNull;
    if (SameTextAsciiW(s, count, "true") || SameTextAsciiW(s, count, "false"))
        return JsonValueKind::jvBoolean;
    if (TryTextToInt64(s, count, integer)) return JsonValueKind::jvInteger;
    // One conversion in the common case. A number beyond the double range
    // is still a float when the extended range holds it; it reads as infinite.
    double value = 0;
    long double extended = 0;
    if (TryTextToDouble(s, count, value) || TryTextToFloat(s, count, extended)) {
        if (floatValue) *floatValue = value;
        return JsonValueKind::jvFloat;
    }
    return JsonValueKind::jvNull;
}

// ---- writing -----------------------------------------------------------------------

void AppendInteger(std::wstring& out, std::int64_t value) {
    wchar_t digits[24];
    int n = 0;
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    while (magnitude > 0xFFFFFFFFu) {
        digits[n++] = static_cast<wchar_t>(L'0' + magnitude % 10);
        magnitude /= 10;
    }
    // The rest in 32 bits: a 64-bit division is a library call here.
    auto low = static_cast<std::uint32_t>(magnitude);
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + low % 10);
        low /= 10;
    } while (low);
    if (value < 0) out += L'-';
    while (n) out += digits[--n];
}

// At most 15 significant digits without trailing zeros; plain from 0.0001 up
// to below 10^15, else d.dddE[-]x. The separator is always ".".
void AppendFloat(std::wstring& out, double value) {
    if (std::isnan(value)) {
        out += L"NAN";
        return;
    }
    if (std::isinf(value)) {
        out += L"INF";  // either sign: the reader takes it back as null all the same
        return;
    }
    if (value == 0) {
        out += L'0';
        return;
    }
    char buffer[40] = {};
    // d.dddddddddddddde[+-]x, correctly rounded and independent of the C locale.
    std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::scientific, 14);
    const char* p = buffer;
    if (*p == '-') {
        out += L'-';
        ++p;
    }
    std::string digits;
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') digits += *p;
    const int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    auto put = [&out](const std::string& text) {
        for (const char c : text) out += static_cast<wchar_t>(c);
    };
    if (exponent >= 15 || exponent < -4) {
        out += static_cast<wchar_t>(digits[0]);
        if (digits.size() > 1) {
            out += L'.';
            put(digits.substr(1));
        }
        out += L'E';
        AppendInteger(out, exponent);
    } else if (exponent >= 0) {
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            put(digits);
            out.append(whole - digits.size(), L'0');
        } else {
            put(digits.substr(0, whole));
            out += L'.';
            put(digits.substr(whole));
        }
    } else {
        out += L"0.";
        out.append(static_cast<std::size_t>(-exponent - 1), L'0');
        put(digits);
    }
}

// The readers for both kinds of document.
template JsonValueKind AnalyzeKind<wchar_t>(const wchar_t*, int, double*);
template JsonValueKind AnalyzeKind<unsigned char>(const unsigned char*, int, double*);
template bool TryTextToInt64<wchar_t>(const wchar_t*, int, std::int64_t&);
template bool TryTextToInt64<unsigned char>(const unsigned char*, int, std::int64_t&);
template bool TryTextToFloat<wchar_t>(const wchar_t*, int, long double&);
template bool TryTextToFloat<unsigned char>(const unsigned char*, int, long double&);
template bool TryTextToDouble<wchar_t>(const wchar_t*, int, double&);
template bool TryTextToDouble<unsigned char>(const unsigned char*, int, double&);
template bool SameTextAsciiW<wchar_t>(const wchar_t*, int, const char*);
template bool SameTextAsciiW<unsigned char>(const unsigned char*, int, const char*);

}  // namespace jsontext
