// The reader's scanning steps: blanks and comments, the closing-quote and
// closing-bracket searches with what the document remembers of them, the
// runs that mean nothing to a split, and the container split.
#include "json/JsonScan.h"

#include <cstring>
#include <vector>

#include "json/JsonErrors.h"

namespace jsontext {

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

// The scanning rules for both kinds of document.
template int SkipBlanks<wchar_t>(const wchar_t*, int, int);
template int SkipBlanks<unsigned char>(const unsigned char*, int, int);
template int TrimBack<wchar_t>(const wchar_t*, int, int);
template int TrimBack<unsigned char>(const unsigned char*, int, int);
template int FindClose<wchar_t>(const wchar_t*, int, int, JsonDocument*);
template int FindClose<unsigned char>(const unsigned char*, int, int, JsonDocument*);
template int SkipPlainRun<wchar_t>(const wchar_t*, int, int, JsonDocument&);
template int SkipPlainRun<unsigned char>(const unsigned char*, int, int, JsonDocument&);

}  // namespace jsontext
