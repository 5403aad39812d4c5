// The reader's scanning rules: blanks and comments, the closing-bracket
// search, kind analysis and number forms, unescaping, the byte encodings of
// streams, and the unit-level functions that start a document. The splitter
// itself is a template in JsonText.h so that each container inlines its own
// piece handling.
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>
#include <vector>

#include "json/JsonImpl.h"
#include "rtl/Text.h"

namespace jsontext {

TextRef TextRef::FromText(std::wstring text) {
    auto* document = new JsonDocument(std::move(text));  // owned by the references from here on
    return TextRef(document, 0, document->Length());
}

TextRef TextRef::FromBytes(jsonpool::TextBuffer bytes, int length, unsigned codePage) {
    auto* document = new JsonDocument(std::move(bytes), length, codePage);
    return TextRef(document, 0, length);
}

namespace {
// MultiByteToWideChar without flags, with runs of ASCII bytes copied
// directly. Splitting at ASCII bytes gives the same text for UTF-8 and for
// single-byte code pages, where no sequence contains one.
void AppendBytes(std::wstring& out, const unsigned char* in, int size, UINT codePage) {
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(size));  // never more characters than bytes
    wchar_t* text = out.data() + start;
    int i = 0, o = 0;
    while (i < size) {
        while (i < size && in[i] < 0x80) text[o++] = in[i++];
        int j = i;
        while (j < size && in[j] >= 0x80) ++j;
        if (j > i) {
            o += ::MultiByteToWideChar(codePage, 0, reinterpret_cast<const char*>(in + i), j - i, text + o,
                                       size - o);
            i = j;
        }
    }
    out.resize(start + static_cast<std::size_t>(o));
}
}  // namespace

bool TextRef::Equals(std::wstring_view text) const {
    if (!document_) return text.empty();
    if (!document_->IsNarrow())
        return text == std::wstring_view(document_->Wide() + offset_, static_cast<std::size_t>(length_));
    const unsigned char* bytes = document_->Narrow() + offset_;
    bool ascii = true;
    for (int i = 0; i < length_ && ascii; ++i) ascii = bytes[i] < 0x80;
    if (!ascii) return Text() == text;
    if (text.size() != static_cast<std::size_t>(length_)) return false;
    for (int i = 0; i < length_; ++i)
        if (text[static_cast<std::size_t>(i)] != bytes[i]) return false;
    return true;
}

void JsonDocument::AppendText(std::wstring& out, int offset, int count) const {
    if (narrow_)
        AppendBytes(out, Narrow() + offset, count, codePage_);
    else
        out.append(Wide() + offset, static_cast<std::size_t>(count));
}

void RaiseJsonError(const char* className, std::wstring_view text) {
    std::wstring message;
    message.reserve(text.size() + 16);
    message += L'<';
    for (const char* c = className; *c; ++c) message += static_cast<wchar_t>(*c);
    message += L'>';
    message += text;
    throw EJsonException(std::move(message));
}

void RaiseParseError(const char* className, std::wstring_view piece) {
    std::wstring text = L"parse error: ";
    text += piece;
    RaiseJsonError(className, text);
}

void SplitContainer(const TextRef& piece, char open, char close, const char* className, PieceList& pieces) {
    const int count = piece.Length();
    JsonDocument* document = piece.Document();
    const bool enclosed = count >= 2 && WithChars(*document, [&](const auto* s) {
                              return s[piece.Offset()] == static_cast<unsigned char>(open) &&
                                     s[piece.Offset() + count - 1] == static_cast<unsigned char>(close);
                          });
    if (!enclosed) RaiseParseError(className, piece.Text());
    if (count == 2) return;
    const int first = piece.Offset() + 1;
    const int last = piece.Offset() + count - 1;
    int colon = PieceList::kNoColon;  // of the piece being scanned
    WithChars(*document, [&](const auto* s) {
        SplitTextSeeingColons(
            s, first, last, last + 1, L',', document,
            [&](int, bool isPiece, int start, int end) {
                if (isPiece) pieces.Add(start, end, colon);
                colon = PieceList::kNoColon;
            },
            [&](int position) { colon = colon == PieceList::kNoColon ? position : PieceList::kManyColons; });
    });
}

// ---- scanning ---------------------------------------------------------------------

template <typename Char>
int SkipBlanks(const Char* s, int p, int last) {
    while (p < last) {
        const wchar_t c = s[p];
        if (IsBlank(c)) {
            ++p;
        } else if (c == L'/' && p + 1 < last && s[p + 1] == L'/') {
            p += 2;
            while (p < last && s[p] != L'\n') ++p;
            if (p < last) ++p;
        } else if (c == L'/' && p + 1 < last && s[p + 1] == L'*') {
            p += 2;
            while (p + 1 < last && !(s[p] == L'*' && s[p + 1] == L'/')) ++p;
            p = p + 1 < last ? p + 2 : last;
        } else {
            break;
        }
    }
    return p;
}

template <typename Char>
int TrimBack(const Char* s, int start, int end) {
    while (end > start) {
        const wchar_t c = s[end - 1];
        if (IsBlank(c)) {
            --end;
        } else if (c == L'/' && end - 2 >= start && s[end - 2] == L'*') {
            int k = end - 3;
            while (k >= start && !(s[k] == L'/' && k + 1 < end && s[k + 1] == L'*')) --k;
            end = k >= start ? k : start;
        } else {
            break;
        }
    }
    return end;
}

namespace {
// Four characters at once (two for UTF-16): a mask whose lowest set bit
// lies in the first double quote among them, or 0 when there is none. The
// borrow trick is exact for the lowest match; only bits above it may be
// false alarms, and they are never looked at.
inline std::uint32_t QuoteMask(const unsigned char* s) {
    std::uint32_t word;
    std::memcpy(&word, s, sizeof word);
    const std::uint32_t quote = word ^ 0x22222222u;
    return (quote - 0x01010101u) & ~quote & 0x80808080u;
}
inline std::uint32_t QuoteMask(const wchar_t* s) {
    std::uint32_t word;
    std::memcpy(&word, s, sizeof word);
    const std::uint32_t quote = word ^ 0x00220022u;
    return (quote - 0x00010001u) & ~quote & 0x80008000u;
}

// The next double quote in [p, last), or last; four bytes at a time.
template <typename Char>
inline int FindQuote(const Char* s, int p, int last) {
    constexpr int kStep = static_cast<int>(4 / sizeof(Char));
    for (; p + kStep <= last; p += kStep) {
        if (const std::uint32_t mask = QuoteMask(s + p))
            return p + __builtin_ctz(mask) / static_cast<int>(8 * sizeof(Char));
    }
    while (p < last && s[p] != '"') ++p;
    return p;
}

// From just after an opening double quote: the closing quote before last, or last.
// A backslash steps over the character after it, so a quote closes the
// string exactly when the run of backslashes just before it (counted from
// p, where the string's characters start) is even. Searching for quotes
// alone and counting back keeps paths full of backslashes in the word loop.
template <typename Char>
inline int FindStringEnd(const Char* s, int p, int last) {
    const int start = p;
    while ((p = FindQuote(s, p, last)) < last) {
        int backslashes = 0;
        while (p - backslashes > start && s[p - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return p;
        ++p;  // an escaped quote
    }
    return last;
}

// The characters a bracket search has to stop at; all others are stepped
// over in a tight loop.
struct StopTable {
    bool stop[128] = {};
    constexpr StopTable() {
        stop[static_cast<unsigned char>('"')] = stop[static_cast<unsigned char>('[')] = true;
        stop[static_cast<unsigned char>('{')] = stop[static_cast<unsigned char>(']')] = true;
        stop[static_cast<unsigned char>('}')] = true;
    }
};
constexpr StopTable kStops;
template <typename Char>
inline bool IsStop(Char c) {
    const unsigned code = static_cast<unsigned>(c);
    return code < 128 && kStops.stop[code];
}

// A remembered result for last, or -1 when the walk has to be made.
inline int Remembered(const PositionMap& memo, int pos, int last) {
    const int* found = memo.Find(pos);
    if (!found) return -1;
    const int value = *found;
    if (value >= 0) return value < last ? value : last;
    const int bound = ~value;  // no closer before bound
    return last <= bound ? last : -1;
}
}  // namespace

namespace {
// Strings at least this long remember where they end.
constexpr int kRememberedString = 128;

// FindStringEnd for the string whose opening quote is at pos, remembered
// in the document when it is long or not closed before last.
template <typename Char>
int FindStringEndOf(const Char* s, int pos, int last, JsonDocument* document) {
    if (!document) return FindStringEnd(s, pos + 1, last);
    PositionMap& memo = document->StringMemo();
    const int known = Remembered(memo, pos, last);
    if (known >= 0) return known;
    const int end = FindStringEnd(s, pos + 1, last);
    if (end >= last)
        memo.Set(pos, ~last);
    else if (end - pos >= kRememberedString)
        memo.Set(pos, end);
    return end;
}
}  // namespace

// The walk for one bracket, made with an explicit stack so that nesting costs
// no stack frames, and whose results for every container met on the way are
// remembered: a later split of a nested container steps over its children in
// one move instead of walking them again.
template <typename Char>
int FindClose(const Char* s, int pos, int last, JsonDocument* document) {
    if (s[pos] == L'"') return FindStringEndOf(s, pos, last, document);
    std::vector<std::pair<int, wchar_t>> localStack;
    PositionMap* memo = document ? &document->CloseMemo() : nullptr;
    if (memo) {
        const int known = Remembered(*memo, pos, last);
        if (known >= 0) return known;
    }
    auto& stack = document ? document->ScratchStack() : localStack;  // the containers around the current one
    stack.clear();
    int open = pos;
    unsigned closer = s[pos] == '[' ? ']' : '}';
    int p = pos + 1;
    while (p < last) {
        const unsigned c = s[p];
        if (c == closer) {
            if (stack.empty()) return p;  // the caller takes this one's result
            if (memo) memo->Set(open, p);
            open = stack.back().first;
            closer = stack.back().second;
            stack.pop_back();
            ++p;
        } else if (c == '"') {
            p = FindStringEnd(s, p + 1, last) + 1;
        } else if (c == '[' || c == '{') {
            const int known = memo ? Remembered(*memo, p, last) : -1;
            if (known >= 0) {
                p = known + 1;
            } else {
                stack.emplace_back(open, static_cast<wchar_t>(closer));
                open = p;
                closer = c == '[' ? ']' : '}';
                ++p;
            }
        } else {
            ++p;
            while (p < last && !IsStop(s[p])) ++p;
        }
    }
    // Unclosed before last: remember that, so that the nested ranges inside
    // this one do not walk to last again.
    if (memo) {
        memo->Set(open, ~last);
        for (const auto& outer : stack) memo->Set(outer.first, ~last);
    }
    stack.clear();
    return last;
}

namespace {
// The characters a split has to look at; the separators of both of the
// reader's splits, so that what is remembered serves either.
template <typename Char>
inline bool IsSplitStop(Char c) {
    return c == ',' || c == ':' || c == '"' || c == '[' || c == '{' || c == '/';
}

constexpr int kRunBlock = 64;
// Runs at least this long remember their end; shorter ones (numbers, words,
// blanks) are left alone, so ordinary texts never fill the memo.
constexpr int kRememberedRun = 2 * kRunBlock;
}  // namespace

template <typename Char>
int SkipPlainRun(const Char* s, int p, int last, JsonDocument& document) {
    const int start = p;
    const int quick = last - start > kRunBlock ? start + kRunBlock : last;
    while (p < quick && !IsSplitStop(s[p])) ++p;
    if (p < quick || p >= last) return p;
    // A long run: from here on, each aligned position may already be known.
    PositionMap& memo = document.RunMemo();
    std::vector<int> walked;  // aligned positions passed without an answer
    while (p < last && !IsSplitStop(s[p])) {
        if (p % kRunBlock == 0) {
            if (const int* known = memo.Find(p)) {
                const int value = *known;
                if (value >= 0) {
                    p = value < last ? value : last;
                    break;
                }
                const int bound = ~value;
                if (last <= bound) {
                    p = last;
                    break;
                }
                p = bound;  // nothing to stop at before bound; the walk goes on from there
                continue;
            }
            walked.push_back(p);
        }
        ++p;
    }
    if (p - start >= kRememberedRun) {
        const int value = p < last ? p : ~last;
        for (const int position : walked) memo.Set(position, value);
    }
    return p;
}

// ---- kinds and numbers --------------------------------------------------------------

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

namespace {
inline int HexDigit(unsigned c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}
}  // namespace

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

// ---- unescaping -----------------------------------------------------------------------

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

// ---- bytes to text -----------------------------------------------------------------

namespace {
jsonpool::TextBuffer ReadRest(TStream& stream, std::int64_t size, std::int64_t start, int& count) {
    const std::int64_t rest = size - start;
    if (rest > 0x7FFFFFFE) throw EStreamError("Stream too large for a JSON text");
    count = rest > 0 ? static_cast<int>(rest) : 0;
    auto bytes = jsonpool::TakeTextBuffer(static_cast<std::size_t>(count) + 1);
    stream.SetPosition(start);
    if (count > 0) count = stream.Read(bytes.get(), count);
    return bytes;
}

// Code pages whose ASCII bytes are never part of a longer sequence.
bool KeepsAsciiApart(UINT codePage) {
    CPINFO info{};
    return codePage == CP_UTF8 || (::GetCPInfo(codePage, &info) && info.MaxCharSize == 1);
}
}  // namespace

TextRef LoadDocument(TStream& stream, bool utf8) {
    const std::int64_t size = stream.Size();
    unsigned char head[3] = {0, 0, 0};
    if (size >= 3 && stream.Read(head, 3) != 3) head[0] = head[1] = head[2] = 0;
    int count = 0;
    if (head[0] == 0xFF && head[1] == 0xFE) {
        const auto bytes = ReadRest(stream, size, 2, count);
        std::wstring text(static_cast<std::size_t>(count / 2), L'\0');
        if (!text.empty()) std::memcpy(text.data(), bytes.get(), text.size() * sizeof(wchar_t));
        return TextRef::FromText(std::move(text));
    }
    UINT codePage = utf8 ? CP_UTF8 : ::GetACP();
    jsonpool::TextBuffer bytes;
    if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        bytes = ReadRest(stream, size, 3, count);
        codePage = CP_UTF8;
    } else {
        bytes = ReadRest(stream, size, 0, count);
    }
    if (KeepsAsciiApart(codePage)) return TextRef::FromBytes(std::move(bytes), count, codePage);
    // A double-byte code page, whose trail bytes may look like brackets, is decoded whole.
    return TextRef::FromText(MultiByteToWide(
        std::string_view(reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(count)),
        codePage));
}

// The scanning rules for both kinds of document.
template int SkipBlanks<wchar_t>(const wchar_t*, int, int);
template int SkipBlanks<unsigned char>(const unsigned char*, int, int);
template int TrimBack<wchar_t>(const wchar_t*, int, int);
template int TrimBack<unsigned char>(const unsigned char*, int, int);
template std::wstring Unescape<wchar_t>(const wchar_t*, int, int, const char*, unsigned);
template std::wstring Unescape<unsigned char>(const unsigned char*, int, int, const char*, unsigned);
template std::wstring UnescapeQuoted<wchar_t>(const wchar_t*, int, int, const JsonDocument*, const char*);
template std::wstring UnescapeQuoted<unsigned char>(const unsigned char*, int, int, const JsonDocument*,
                                                    const char*);
template void CheckEscapesQuoted<wchar_t>(const wchar_t*, int, int, const JsonDocument*, const char*);
template void CheckEscapesQuoted<unsigned char>(const unsigned char*, int, int, const JsonDocument*,
                                                const char*);
template int FindClose<wchar_t>(const wchar_t*, int, int, JsonDocument*);
template int FindClose<unsigned char>(const unsigned char*, int, int, JsonDocument*);
template int SkipPlainRun<wchar_t>(const wchar_t*, int, int, JsonDocument&);
template int SkipPlainRun<unsigned char>(const unsigned char*, int, int, JsonDocument&);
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

// ---- unit-level functions ------------------------------------------------------------

JsonPtr<IJsonValue> ParseJsonValue(std::wstring_view text) {
    JsonPtr<IJsonValue> value = TJsonValue::Create();
    value->Parse(text);
    return value;
}

JsonPtr<IJsonObject> ParseJsonObject(std::wstring_view text) {
    return ParseJsonValue(text)->AsObject();
}

JsonPtr<IJsonArray> ParseJsonArray(std::wstring_view text) {
    return ParseJsonValue(text)->AsArray();
}

JsonPtr<IJsonValue> LoadJsonValueFromFile(std::wstring_view fileName) {
    JsonPtr<IJsonValue> value = ParseJsonValue(L"{}");
    value->LoadFromFile(fileName, false);
    return value;
}

JsonPtr<IJsonObject> LoadJsonObjectFromFile(std::wstring_view fileName) {
    return LoadJsonValueFromFile(fileName)->AsObject();
}

JsonPtr<IJsonArray> LoadJsonArrayFromFile(std::wstring_view fileName) {
    return LoadJsonValueFromFile(fileName)->AsArray();
}

void SettleJsonTree(IJsonBase* root) {
    if (!root) return;
    std::vector<JsonPtr<IJsonBase>> pending;  // counted, so a node stays while it waits here
    pending.emplace_back(root);
    while (!pending.empty()) {
        JsonPtr<IJsonBase> node = std::move(pending.back());
        pending.pop_back();
        TJsonBase* base = node->NodeObject();
        base->Settle();
        switch (base->Class()) {
            case TJsonBase::NodeClass::Value: {
                auto* value = static_cast<TJsonValue*>(base);
                if (value->KindNow() == JsonValueKind::jvObject) pending.emplace_back(value->ObjectNow());
                if (value->KindNow() == JsonValueKind::jvArray) pending.emplace_back(value->ArrayNow());
                break;
            }
            case TJsonBase::NodeClass::Object: {
                auto& members = static_cast<TJsonObject*>(base)->Members();
                for (int i = members.Count() - 1; i >= 0; --i)
                    if (IJsonValue* value = members.At(i).ValueNow()) pending.emplace_back(value);
                break;
            }
            case TJsonBase::NodeClass::Array: {
                auto* array = static_cast<TJsonArray*>(base);
                for (int i = array->CountNow() - 1; i >= 0; --i) pending.emplace_back(array->ItemNow(i));
                break;
            }
            case TJsonBase::NodeClass::Pair:
                if (IJsonValue* value = static_cast<TJsonPair*>(base)->ValueNow())
                    pending.emplace_back(value);
                break;
        }
    }
}
