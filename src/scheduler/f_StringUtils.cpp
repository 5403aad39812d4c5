/*
 * Cuts text at separators and parses decimals digit by digit. The cutting functions return views
 * into the caller's text, which must outlive them, while SplitNonEmpty returns copies.
 * TryReadDecimal64 does all the parsing, TryReadDecimal narrows its result and ReadDecimal turns a
 * refusal into an exception; a refused text leaves the output value untouched.
 */
#include "scheduler/f_StringUtils.h"

#include <limits>

#include "rtl/Exceptions.h"

namespace StringUtils {

bool Contains(std::string_view text, char c) {
    return text.find(c) != std::string_view::npos;
}

std::string_view TextBefore(std::string_view text, char c) {
    const std::size_t at = text.find(c);
    return at == std::string_view::npos ? std::string_view() : text.substr(0, at);
}

std::string_view TextAfter(std::string_view text, char c) {
    const std::size_t at = text.find(c);
    return at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
}

std::vector<std::string> SplitNonEmpty(std::string_view text, std::string_view separators) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // For "a;;b" start goes 0, 2, 3, 5: the empty piece at 2 is dropped and 5 exceeds the size 4,
    // which ends the loop.
    while (start <= text.size()) {
        std::size_t stop = text.find_first_of(separators, start);
        if (stop == std::string_view::npos) stop = text.size();
        if (stop > start) pieces.emplace_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return pieces;
}

bool TryReadDecimal64(std::string_view text, std::int64_t& value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Refuses an empty text and a lone sign.
    if (i == text.size()) return false;
    // Accumulate towards the negative side, which holds one more value.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t result = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const int digit = c - '0';
        // Tested before multiplying, as signed overflow is undefined. At -922337203685477580 a
        // digit 8 still fits and gives the minimum, while 9 is refused.
        if (result < (kMin + digit) / 10) return false;
        result = result * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: 9223372036854775808 is refused, but the same
        // digits with a minus are accepted.
        if (result == kMin) return false;
        result = -result;
    }
    value = result;
    return true;
}

bool TryReadDecimal(std::string_view text, int& value) {
    std::int64_t wide = 0;
    if (!TryReadDecimal64(text, wide)) return false;
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) return false;
    value = static_cast<int>(wide);
    return true;
}

int ReadDecimal(std::string_view text) {
    int value = 0;
    if (!TryReadDecimal(text, value)) RaiseInvalidInteger(std::string(text));
    return value;
}

}  // namespace StringUtils
