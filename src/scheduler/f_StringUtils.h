// Small text helpers of the CRON parser: cutting a text at a character,
// splitting it into non-empty pieces and reading the plan's decimal numbers.
// They work on 8-bit text and know nothing about schedules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace StringUtils {

bool Contains(std::string_view text, char c);
// The text before the first occurrence of c (empty when c is the first
// character or absent) and the text behind it (empty when c is absent).
std::string_view TextBefore(std::string_view text, char c);
std::string_view TextAfter(std::string_view text, char c);
// The pieces between any of the separators; empty pieces are dropped, so
// runs of separators and separators at either end produce nothing.
std::vector<std::string> SplitNonEmpty(std::string_view text, std::string_view separators);

// A decimal integer as written in a plan: an optional sign and at least one
// digit, nothing else (no blanks, no hexadecimal forms), within 32 bits.
bool TryReadDecimal(std::string_view text, int& value);
// The same; raises the platform's integer-conversion error naming the text.
int ReadDecimal(std::string_view text);
// An optional sign and digits within 64 bits.
bool TryReadDecimal64(std::string_view text, std::int64_t& value);

}  // namespace StringUtils
