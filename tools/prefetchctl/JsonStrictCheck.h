// The places in a JSON text where the library's lenient reader reads
// something other than what was written: a number beyond the range of a
// floating-point number or with more digits than it keeps, a piece that matches no kind and
// reads as null, an empty piece it drops, a trailing comma that adds a null
// element or an empty member, a bracket or string left open, a text too
// short to be read at all. The reader's accepted extensions (comments where
// blanks may stand, unquoted member names, hexadecimal and signed integers,
// true, false and null in any letter case) are not reported: they read as
// meant. The check walks the text by the reader's own splitting rules and
// asks the library for each piece's kind, so the two cannot disagree on
// what a piece is.
#pragma once

#include <string>
#include <vector>

namespace prefetchctl {

struct LenientSpot {
    int line;    // from 1
    int column;  // from 1, in UTF-16 code units
    std::wstring message;
    // The reader raises its error here and reads nothing of the text (a
    // member with a ',' or a ':' missing), rather than reading it leniently.
    bool stopsReader = false;
};

// The spots of text, in text order. Never throws on any text; the cost is
// linear in the text, whatever its nesting.
std::vector<LenientSpot> FindLenientSpots(const std::wstring& text);

// The reader's message without the name of the class that raised it, which
// means nothing to whoever wrote the text: "<TJsonPair>parse error: x"
// becomes "parse error: x".
std::wstring WithoutClassName(const std::wstring& message);
std::string WithoutClassName(const std::string& message);

// The text that LoadFromFile(path, utf8) parses: a byte-order mark decides,
// else UTF-8 when utf8 is set and the ANSI code page when not. Throws
// Exception when the file cannot be read.
std::wstring ReadJsonFileText(const std::wstring& path, bool utf8);
// The same; when the text is read as UTF-8, also each byte sequence in it
// that is not UTF-8 (read as U+FFFD), added to undecodable, and for any 8-bit
// text its NUL bytes (a UTF-16 text without a byte-order mark).
std::wstring ReadJsonFileText(const std::wstring& path, bool utf8, std::vector<LenientSpot>* undecodable);

}  // namespace prefetchctl
