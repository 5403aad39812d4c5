// The lenient reader's spots, found by walking the text the way the reader
// splits it: a document value, the members or elements of each container,
// the name and value of each member. Splitting, trimming, comment skipping
// and the search for a closing bracket follow the reader's rules exactly;
// the kind of each piece comes from the library itself.
#include "JsonStrictCheck.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <locale>
#include <sstream>
#include <optional>
#include <unordered_map>

#include "json/JsonIntf.h"
#include "json/JsonScan.h"
#include "rtl/Exceptions.h"
#include "rtl/Handles.h"
#include "rtl/Text.h"

namespace prefetchctl {
namespace {

using jsontext::IsBlank;

// What a member the reader cannot split costs: its error ends the reading.
const wchar_t kStops[] = L" the reader cannot read the text at all";
bool IsOpener(wchar_t c) {
    return c == L'"' || c == L'[' || c == L'{';
}
wchar_t CloserOf(wchar_t opener) {
    return opener == L'[' ? L']' : opener == L'{' ? L'}' : L'"';
}

// A piece of the text, [begin, end).
struct Range {
    int begin;
    int end;
};

// A piece that is empty once trimmed: at the separator after it, or (the
// last piece) at the separator before it, or where it starts when there is
// none. text is what stood there: nothing but blanks, or a text that ends
// with "*/" and is trimmed away as a comment.
struct EmptyPiece {
    int at;
    Range text;
    bool HadText() const { return text.end > text.begin; }
};

// What one split found besides its pieces.
struct Split {
    std::vector<Range> pieces;
    std::vector<EmptyPiece> dropped;      // empty pieces before a separator: no call, no node
    std::optional<EmptyPiece> emptyLast;  // an empty last piece: the reader still makes a node of it
    int unclosed = -1;           // a string or bracket not closed before the end of the range
    bool tookLimit = false;      // the last piece took the character at the end of the range
};

class Checker {
public:
    explicit Checker(const std::wstring& text) : s_(text.data()), n_(static_cast<int>(text.size())) {}

    std::vector<LenientSpot> Run() {
        CheckDocument();
        std::stable_sort(found_.begin(), found_.end(),
                         [](const Found& a, const Found& b) { return a.position < b.position; });
        std::vector<LenientSpot> spots;
        for (const Found& f : found_) {
            const auto [line, column] = LineAndColumn(f.position);
            spots.push_back({line, column, f.message, f.stopsReader});
        }
        return spots;
    }

private:
    struct Found {
        int position;
        std::wstring message;
        bool stopsReader;
    };
    // A value still to be looked at; unclosed is the string or bracket whose
    // search ran to the end of the enclosing container, when this value took
    // that container's closing bracket.
    struct Work {
        Range range;
        int unclosed;
    };

    // The document: blanks (not comments) are trimmed; fewer than two
    // characters are not read at all, and the document keeps its content.
    void CheckDocument() {
        int begin = 0, end = n_;
        while (begin < end && IsBlank(s_[begin])) ++begin;
        if (end - begin >= 2)
            while (end > begin && IsBlank(s_[end - 1])) --end;
        if (end - begin < 2) {
            if (end == begin)
                Report(0, L"the text holds no JSON value; the document stays {}");
            else
                Report(begin, L"the text " + Quote(Range{begin, end}) +
                                  L" is too short to be read; the document stays {}");
            return;
        }
        work_.push_back({{begin, end}, -1});
        while (!work_.empty()) {
            const Work item = work_.back();
            work_.pop_back();
            CheckValue(item);
        }
    }

    void CheckValue(const Work& item) {
        const Range r = item.range;
        const JsonValueKind kind = analyser_->AnalyzeValueType(
            std::wstring_view(s_ + r.begin, static_cast<std::size_t>(r.end - r.begin)));
        if (kind == JsonValueKind::jvNull) {
            if (!IsNullWord(r)) ReportNull(r);
            return;
        }
        if (item.unclosed >= 0)
            Report(item.unclosed, L"'" + std::wstring(1, s_[item.unclosed]) +
                                      L"' is not closed; the reader ends it at its container's closing '" +
                                      std::wstring(1, s_[r.end - 1]) + L"' at " + Place(r.end - 1));
        if (kind == JsonValueKind::jvObject) CheckObject(r);
        if (kind == JsonValueKind::jvArray) CheckArray(r);
        if (kind == JsonValueKind::jvFloat) CheckFloat(r);
    }

    // A number the reader takes as floating point: one beyond its range is
    // written INF (not JSON) or 0, and one with more significant digits
    // than the writer keeps (15; an integer too large for 64 bits is read
    // this way too) comes back shorter.
    void CheckFloat(Range r) {
        std::string number;
        for (int i = r.begin; i < r.end && std::wcschr(L"+-0123456789.eE", s_[i]); ++i)
            number += static_cast<char>(s_[i]);
        if (number.empty()) return;
        std::istringstream in(number);
        in.imbue(std::locale::classic());
        double value = 0;
        in >> value;
        const std::size_t exponent = number.find_first_of("eE");
        const std::string mantissa = number.substr(0, exponent);
        std::string digits;
        for (const char c : mantissa)
            if (c >= '0' && c <= '9') digits += c;
        const std::size_t first = digits.find_first_not_of('0');
        const std::size_t last = digits.find_last_not_of('0');
        const bool zero = first == std::string::npos;
        // Trailing zeros of an integer part count: 12345678901234567890 has 20.
        const std::size_t point = mantissa.find('.');
        const std::size_t significant =
            zero ? 0
                 : (point == std::string::npos ? digits.size() - first : last - first + 1);
        if (!std::isfinite(value) || (in.fail() && !zero && std::fabs(value) > 1)) {
            Report(r.begin, L"the number " + Quote(r) +
                                L" is out of range: it reads as infinite and is written INF, which is not JSON");
        } else if (!zero && value == 0) {
            Report(r.begin, L"the number " + Quote(r) + L" is too small to hold: it reads as 0");
        } else if (significant > 15) {
            Report(r.begin, L"the number " + Quote(r) + L" has " + std::to_wstring(significant) +
                                L" significant digits: it is read as floating point and written back with 15");
        }
    }

    void CheckArray(Range r) {
        const Split split = SplitRange(r.begin + 1, r.end - 1, L',', r.end);
        for (const EmptyPiece& e : split.dropped)
            ReportEmpty(e, L" is trimmed away as a comment, so this element is dropped",
                        L"an empty element before this ',' is dropped");
        if (split.emptyLast)
            ReportEmpty(*split.emptyLast, L" is trimmed away as a comment and reads as null",
                        L"this ',' before the closing ']' adds a null element");
        for (std::size_t i = 0; i < split.pieces.size(); ++i) {
            const bool last = i + 1 == split.pieces.size();
            work_.push_back({split.pieces[i], last && split.tookLimit ? split.unclosed : -1});
        }
    }

    void CheckObject(Range r) {
        const Split split = SplitRange(r.begin + 1, r.end - 1, L',', r.end);
        for (const EmptyPiece& e : split.dropped)
            ReportEmpty(e, L" is trimmed away as a comment, so this member is dropped",
                        L"an empty member before this ',' is dropped");
        if (split.emptyLast)
            ReportEmpty(*split.emptyLast,
                        L" is trimmed away as a comment, which leaves a member with no name that is left out "
                        L"when written",
                        L"this ',' before the closing '}' adds a member with no name, which is left out when "
                        L"written");
        for (std::size_t i = 0; i < split.pieces.size(); ++i) {
            const bool last = i + 1 == split.pieces.size();
            CheckMember(split.pieces[i], last && split.tookLimit ? split.unclosed : -1);
        }
    }

    // name ':' value. A member of fewer or more pieces is the reader's parse
    // error, which ends the reading of the whole text: most often a ','
    // left out between two members, which puts two ':' in one.
    void CheckMember(Range r, int unclosed) {
        const Split split = SplitRange(r.begin, r.end, L':', r.end);
        for (const EmptyPiece& e : split.dropped)
            ReportEmpty(e, L" before this ':' is trimmed away as a comment and dropped",
                        L"this extra ':' is dropped");
        const std::size_t count = split.pieces.size() + (split.emptyLast ? 1 : 0);
        if (count > 2 && split.pieces.size() >= 2) return ReportTwoColons(split.pieces[0], split.pieces[1]);
        if (count == 1 && split.dropped.empty() && !split.pieces.empty())
            return ReportNoColon(split.pieces[0]);
        if (count != 2) return;
        if (split.emptyLast) {
            const std::wstring name = Quote(split.pieces[0]);
            ReportEmpty(
                *split.emptyLast,
                L", the value of member " + name + L", is trimmed away as a comment and reads as null",
                L"member " + name + L" has no value after its ':' and reads as null");
            return;
        }
        work_.push_back({split.pieces[1], unclosed});
    }

    // Where the first value of r ends: after its closer, or at the first
    // blank or opener of a bare word.
    int FirstValueEnd(Range r) {
        if (IsOpener(s_[r.begin])) return std::min(FindClose(r.begin, r.end) + 1, r.end);
        int p = r.begin;
        while (p < r.end && !IsBlank(s_[p]) && !IsOpener(s_[p])) ++p;
        return p;
    }

    // name ':' value ... ':' ...: the piece between the first two ':' holds
    // the value and, after it, what a ',' should have parted from it.
    void ReportTwoColons(Range name, Range middle) {
        const int valueEnd = FirstValueEnd(middle);
        const int next = SkipBlanks(valueEnd, middle.end);
        if (next >= middle.end) {
            int colon = middle.end;
            while (colon < n_ && s_[colon] != L':') ++colon;
            return Report(colon, L"a second ':' in member " + Quote(name) + L", so" + kStops, true);
        }
        Report(next,
               L"expected ',' before " + Quote(Range{next, FirstValueEnd(Range{next, middle.end})}) +
                   L", after the value " + Quote(Range{middle.begin, valueEnd}) + L" of member " +
                   Quote(name) + L"; without it" + kStops,
               true);
    }

    void ReportNoColon(Range member) {
        const int nameEnd = FirstValueEnd(member);
        Report(
            nameEnd < member.end ? SkipBlanks(nameEnd, member.end) : member.end,
            L"expected ':' after the name " + Quote(Range{member.begin, nameEnd}) + L"; without it" + kStops,
            true);
    }

    // An empty piece: its text and what became of it, or the message for a
    // piece of nothing but blanks.
    void ReportEmpty(const EmptyPiece& e, const std::wstring& afterText, const std::wstring& blank) {
        if (e.HadText())
            Report(e.text.begin, Quote(e.text) + afterText);
        else
            Report(e.at, blank);
    }

    void ReportNull(Range r) {
        const wchar_t first = s_[r.begin];
        if (IsOpener(first)) {
            const int close = FindClose(r.begin, r.end);
            if (close >= r.end - 1) {  // nothing after its closer: it has none
                Report(r.begin, L"'" + std::wstring(1, first) + L"' is not closed, so " + Quote(r) +
                                    L" reads as null");
                return;
            }
            Report(r.begin, L"text follows the value that ends at " + Place(close) + L", so " + Quote(r) +
                                L" reads as null");
            return;
        }
        Report(r.begin, Quote(r) + L" is not a JSON value and reads as null");
    }

    bool IsNullWord(Range r) const {
        static const wchar_t word[] = L"null";
        if (r.end - r.begin != 4) return false;
        for (int i = 0; i < 4; ++i) {
            wchar_t c = s_[r.begin + i];
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
            if (c != word[i]) return false;
        }
        return true;
    }

    // ---- the reader's scanning rules -------------------------------------------

    // The reader's own blank and comment rules (json/JsonScan.h).
    int SkipBlanks(int p, int last) const { return jsontext::SkipBlanks(s_, p, last); }
    int TrimBack(int start, int end) const { return jsontext::TrimBack(s_, start, end); }

    // What an earlier search already tells about the search from pos up to
    // last: its closer, or last when there is none before last.
    std::optional<int> Known(int pos, int last) const {
        if (const auto close = closeAt_.find(pos); close != closeAt_.end())
            return close->second < last ? close->second : last;
        if (const auto open = openBefore_.find(pos); open != openBefore_.end() && open->second >= last)
            return last;
        return std::nullopt;
    }

    // The position of the closer of the string or bracket at pos, or last.
    // One walk with an explicit stack; every string and bracket met on the
    // way is remembered, so that the splits of the nested containers step
    // over their children at once and the whole check stays linear.
    int FindClose(int pos, int last) {
        if (const auto known = Known(pos, last)) return *known;
        std::vector<int> stack{pos};
        int p = pos + 1;
        while (p < last) {
            const int top = stack.back();
            const wchar_t opener = s_[top], c = s_[p];
            if (opener == L'"') {
                if (c == L'\\') {
                    p += 2;
                    continue;
                }
                if (c != L'"') {
                    ++p;
                    continue;
                }
            } else if (IsOpener(c)) {
                if (const auto known = Known(p, last)) {
                    if (*known >= last) break;
                    p = *known + 1;
                } else {
                    stack.push_back(p++);
                }
                continue;
            } else if (c != CloserOf(opener)) {
                ++p;
                continue;
            }
            closeAt_[top] = p;
            stack.pop_back();
            if (stack.empty()) return p;
            ++p;
        }
        for (int open : stack) {
            int& before = openBefore_[open];
            before = std::max(before, last);
        }
        return last;
    }

    // The reader's split of [first, last) at separator; the last piece may
    // take characters up to limit when a string or bracket is not closed.
    Split SplitRange(int first, int last, wchar_t separator, int limit) {
        Split split;
        int start = SkipBlanks(first, last);
        if (start >= last) return split;
        int p = start, lastSeparator = -1;
        while (p < last) {
            const wchar_t c = s_[p];
            if (c == separator) {
                const int end = TrimBack(start, p);
                if (end > start)
                    split.pieces.push_back({start, end});
                else
                    split.dropped.push_back({p, {start, p}});
                lastSeparator = p;
                p = SkipBlanks(p + 1, last);
                start = p;
            } else if (IsOpener(c)) {
                const int close = FindClose(p, last);
                if (close >= last) split.unclosed = p;
                p = SkipBlanks(close + 1, last);
            } else {
                p = SkipBlanks(p + 1, last);
            }
        }
        split.tookLimit = p > last && limit > last;
        const int pieceEnd = std::min(p, limit);
        const int end = TrimBack(start, pieceEnd);
        if (end > start)
            split.pieces.push_back({start, end});
        else
            split.emptyLast = EmptyPiece{lastSeparator >= 0 ? lastSeparator : start, {start, pieceEnd}};
        return split;
    }

    // ---- messages --------------------------------------------------------------

    void Report(int position, std::wstring message, bool stopsReader = false) {
        found_.push_back({position, std::move(message), stopsReader});
    }

    // The piece in single quotes, shortened, with line breaks and other
    // control characters shown as blanks.
    std::wstring Quote(Range r) const {
        constexpr int kShown = 40;
        std::wstring text;
        for (int i = r.begin; i < r.end && i < r.begin + kShown; ++i) text += IsBlank(s_[i]) ? L' ' : s_[i];
        if (r.end - r.begin > kShown) text += L"...";
        return L"'" + text + L"'";
    }

    std::pair<int, int> LineAndColumn(int position) {
        if (lineStarts_.empty()) {
            lineStarts_.push_back(0);
            for (int i = 0; i < n_; ++i)
                if (s_[i] == L'\n') lineStarts_.push_back(i + 1);
        }
        const auto next = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), position);
        const int line = static_cast<int>(next - lineStarts_.begin());
        return {line, position - *(next - 1) + 1};
    }

    std::wstring Place(int position) {
        const auto [line, column] = LineAndColumn(position);
        return std::to_wstring(line) + L":" + std::to_wstring(column);
    }

    const wchar_t* s_;
    int n_;
    JsonPtr<IJsonValue> analyser_ = ParseJsonValue(L"");
    std::unordered_map<int, int> closeAt_;     // string or bracket -> its closer
    std::unordered_map<int, int> openBefore_;  // string or bracket -> a position it is not closed before
    std::vector<Work> work_;
    std::vector<Found> found_;
    std::vector<int> lineStarts_;
};

}  // namespace

std::vector<LenientSpot> FindLenientSpots(const std::wstring& text) {
    return Checker(text).Run();
}

namespace {

// The length of the well-formed UTF-8 sequence at bytes[at], 0 when there is none.
std::size_t Utf8SequenceAt(const std::string& bytes, std::size_t at) {
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

// Each byte sequence of a UTF-8 text that is not UTF-8 (the reader reads it
// as U+FFFD), with its line and its column in the text as read.
void FindUndecodableBytes(const std::string& bytes, std::size_t from, std::vector<LenientSpot>& spots) {
    int line = 1;
    std::size_t lineStart = from;
    for (std::size_t at = from; at < bytes.size();) {
        if (bytes[at] == '\n') {
            ++line;
            lineStart = ++at;
            continue;
        }
        const std::size_t length = Utf8SequenceAt(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        std::size_t end = at + 1;
        while (end < bytes.size() && bytes[end] != '\n' && Utf8SequenceAt(bytes, end) == 0) ++end;
        const int column =
            static_cast<int>(MultiByteToWide(std::string_view(bytes).substr(lineStart, at - lineStart), CP_UTF8).size()) + 1;
        char hex[8];
        std::wstring shown;
        for (std::size_t i = at; i < end && i < at + 8; ++i) {
            std::snprintf(hex, sizeof hex, "%s%02X", i == at ? "" : " ", static_cast<unsigned char>(bytes[i]));
            shown += AnsiToWide(hex);
        }
        spots.push_back({line, column,
                         L"the bytes " + shown + (end - at > 8 ? L" ..." : L"") +
                             L" are not UTF-8: the reader reads U+FFFD in their place"});
        at = end;
    }
}

// NUL bytes in a text read as 8-bit text: no JSON text holds one, and the
// reader takes each for a character U+0000, so that a name or a value that
// holds them matches nothing. Most often the file is UTF-16 saved without a
// byte-order mark, which the reader cannot tell from 8-bit text. One spot,
// at the first.
void FindNulBytes(const std::string& bytes, std::size_t from, unsigned codePage,
                  std::vector<LenientSpot>& spots) {
    const std::size_t first = bytes.find('\0', from);
    if (first == std::string::npos) return;
    std::size_t count = 0, odd = 0;
    for (std::size_t at = first; at < bytes.size(); ++at)
        if (bytes[at] == '\0') {
            ++count;
            odd += (at - from) % 2;
        }
    int line = 1;
    std::size_t lineStart = from;
    for (std::size_t at = from; at < first; ++at)
        if (bytes[at] == '\n') {
            ++line;
            lineStart = at + 1;
        }
    const int column =
        static_cast<int>(
            MultiByteToWide(std::string_view(bytes).substr(lineStart, first - lineStart), codePage).size()) +
        1;
    const std::size_t half = (bytes.size() - from) / 2;
    const bool utf16 = half > 0 && odd * 10 >= half * 9;
    spots.push_back(
        {line, column,
         std::to_wstring(count) + (count == 1 ? L" NUL byte" : L" NUL bytes") +
             (utf16 ? L": the text looks like UTF-16 without a byte-order mark, which the reader "
                      L"reads as 8-bit text, every other character a NUL (save it with a "
                      L"byte-order mark, or as UTF-8)"
                    : L": the reader reads each as a character U+0000, which no JSON text holds")});
}

}  // namespace

std::wstring ReadJsonFileText(const std::wstring& path, bool utf8) {
    return ReadJsonFileText(path, utf8, nullptr);
}

namespace {

template <typename Text>
Text CutClassName(const Text& message) {
    const std::size_t close = message.find('>');
    if (message.empty() || message[0] != '<' || close == Text::npos) return message;
    return message.substr(close + 1);
}

}  // namespace

std::wstring WithoutClassName(const std::wstring& message) {
    return CutClassName(message);
}

std::string WithoutClassName(const std::string& message) {
    return CutClassName(message);
}

std::wstring ReadJsonFileText(const std::wstring& path, bool utf8, std::vector<LenientSpot>* undecodable) {
    UniqueFileHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file)
        throw Exception("cannot open " + WideToAnsi(path) + ": " + SystemErrorMessage(::GetLastError()));
    LARGE_INTEGER size{};
    // The reader's positions are 32-bit; a text beyond that is not one it reads.
    if (!::GetFileSizeEx(file.Get(), &size) || size.QuadPart > 0x7FFFFFFF / 2)
        throw Exception("cannot check " + WideToAnsi(path) + ": too large");
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD done = 0;
    for (std::size_t at = 0; at < bytes.size(); at += done) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 24));
        if (!::ReadFile(file.Get(), bytes.data() + at, chunk, &done, nullptr))
            throw Exception("cannot read " + WideToAnsi(path) + ": " + SystemErrorMessage(::GetLastError()));
        if (done == 0) {
            bytes.resize(at);
            break;
        }
    }
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::wstring text((bytes.size() - 2) / 2, L'\0');
        std::memcpy(text.data(), bytes.data() + 2, text.size() * sizeof(wchar_t));
        return text;
    }
    const bool bom = bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if ((bom || utf8) && undecodable) FindUndecodableBytes(bytes, bom ? 3 : 0, *undecodable);
    if (undecodable) FindNulBytes(bytes, bom ? 3 : 0, bom || utf8 ? CP_UTF8 : CP_ACP, *undecodable);
    if (bom) return MultiByteToWide(std::string_view(bytes).substr(3), CP_UTF8);
    return MultiByteToWide(bytes, utf8 ? CP_UTF8 : CP_ACP);
}

}  // namespace prefetchctl
