// Inside the JSON library only: escapes in strings, undone by the reader
// (for the UTF-16 text and the bytes of a document alike) and made by the
// writer.
#pragma once

#include <string>

#include "json/JsonDocument.h"

namespace jsontext {

// Unescapes chars[0, count), bytes decoded from codePage. A backslash at the
// very end takes the character at count when count < limit (inside the
// reader: the closing quote). Errors name className; the four-hex-digit
// message quotes chars up to limit.
template <typename Char>
std::wstring Unescape(const Char* chars, int count, int limit, const char* className, unsigned codePage = 0);
// The content s[contentStart, contentEnd) of a string read from document,
// whose closing quote stands at contentEnd (a final backslash takes it).
template <typename Char>
std::wstring UnescapeQuoted(const Char* s, int contentStart, int contentEnd, const JsonDocument* document,
                            const char* className);

// Raises what UnescapeQuoted would raise for the same string, and keeps nothing.
template <typename Char>
void CheckEscapesQuoted(const Char* s, int contentStart, int contentEnd, const JsonDocument* document,
                        const char* className);
// UnescapeQuoted of a string's content, given as a piece whose document has
// the closing quote right after it, appended to out.
void AppendUnescapedQuoted(std::wstring& out, const TextRef& content, const char* className);

// The writer's escapes of chars[0, count), appended to out.
void AppendEscaped(std::wstring& out, const wchar_t* chars, int count);

}  // namespace jsontext
