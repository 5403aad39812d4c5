// Inside the JSON library only: the text a document was read from, shared by
// every node still pending on it, and the scanning rules of the reader
// (splitting, kind analysis, number conversion, unescaping) and of the writer
// (escaping, number forms). Pending nodes are views into one buffer, so no
// piece is ever copied and nothing may assume a terminator after a piece.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/JsonIntf.h"
#include "json/JsonPool.h"

namespace jsontext {

// Positions to positions, open addressing: one small table per document that
// remembers where bracket searches ended.
class PositionMap {
public:
    // The value stored for key, or nullptr.
    const int* Find(int key) const {
        if (used_ == 0) return nullptr;
        for (std::size_t i = Slot(key);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].first == key) return &slots_[i].second;
            if (slots_[i].first < 0) return nullptr;
        }
    }
    void Set(int key, int value) {
        if ((used_ + 1) * 2 > slots_.size()) Grow();
        for (std::size_t i = Slot(key);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].first == key) {
                slots_[i].second = value;
                return;
            }
            if (slots_[i].first < 0) {
                slots_[i] = {key, value};
                ++used_;
                return;
            }
        }
    }

private:
    std::size_t Slot(int key) const {
        return (static_cast<std::uint32_t>(key) * 2654435761u) & (slots_.size() - 1);
    }
    void Grow() {
        std::vector<std::pair<int, int>> old(slots_.empty() ? 64 : slots_.size() * 2, {-1, 0});
        old.swap(slots_);
        used_ = 0;
        for (const auto& slot : old)
            if (slot.first >= 0) Set(slot.first, slot.second);
    }

    std::vector<std::pair<int, int>> slots_;
    std::size_t used_ = 0;
};

// The text of one document, shared by every node still pending on it. A
// document read from bytes in UTF-8 or a single-byte code page stays bytes:
// every character the reader looks at (brackets, quotes, separators, blanks,
// escapes, digits) is ASCII there and cannot be part of a longer sequence, so
// the scan runs on the bytes and only the pieces that are used are decoded.
// Other texts are kept as UTF-16. The document also remembers where the
// closing-bracket search from a container's opening bracket ended, so that
// splitting nested containers never walks their content again.
class JsonDocument {
public:
    explicit JsonDocument(std::wstring text)
        : wide_(std::move(text)), length_(static_cast<int>(wide_.size())) {}
    JsonDocument(jsonpool::TextBuffer bytes, int length, unsigned codePage)
        : bytes_(std::move(bytes)), codePage_(codePage), narrow_(true), length_(length) {}
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    bool IsNarrow() const { return narrow_; }
    const wchar_t* Wide() const { return wide_.data(); }
    const unsigned char* Narrow() const { return bytes_.get(); }
    int Length() const { return length_; }
    unsigned CodePage() const { return codePage_; }
    // The characters of [offset, offset + count) as UTF-16, appended to out.
    void AppendText(std::wstring& out, int offset, int count) const;

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // Closing-bracket results by opening position. A value >= 0 is the exact
    // result over the whole text; ~bound means "no closer before bound".
    PositionMap& CloseMemo() { return closeMemo_; }
    std::vector<std::pair<int, wchar_t>>& ScratchStack() { return scratch_; }
    // Where long runs of characters that mean nothing to a split end, by
    // 64-aligned position inside them: nested containers that share a tail
    // of stray closers step over it in one move instead of walking it again
    // at every level. A value >= 0 is the stop; ~bound means "none before
    // bound". Empty for texts without such runs.
    PositionMap& RunMemo() { return runMemo_; }
    // The same for long strings, by the position of their opening quote, so
    // that a long string in such a tail is not searched through again either.
    PositionMap& StringMemo() { return stringMemo_; }

private:
    ~JsonDocument() = default;
    std::atomic<long> refs_{0};
    std::wstring wide_;
    jsonpool::TextBuffer bytes_;
    unsigned codePage_ = 0;
    bool narrow_ = false;
    int length_;
    PositionMap closeMemo_;
    PositionMap runMemo_;
    PositionMap stringMemo_;
    std::vector<std::pair<int, wchar_t>> scratch_;
};

// A node's pending piece: offset and length in a shared document.
class TextRef {
public:
    TextRef() = default;
    TextRef(JsonDocument* document, int offset, int length)
        : document_(document), offset_(offset), length_(length) {
        if (document_) document_->AddRef();
    }
    TextRef(const TextRef& other) : TextRef(other.document_, other.offset_, other.length_) {}
    TextRef(TextRef&& other) noexcept
        : document_(std::exchange(other.document_, nullptr)),
          offset_(std::exchange(other.offset_, 0)),
          length_(std::exchange(other.length_, 0)) {}
    TextRef& operator=(TextRef other) noexcept {
        std::swap(document_, other.document_);
        std::swap(offset_, other.offset_);
        std::swap(length_, other.length_);
        return *this;
    }
    ~TextRef() {
        if (document_) document_->Release();
    }
    // A new document holding text.
    static TextRef FromText(std::wstring text);
    static TextRef FromBytes(jsonpool::TextBuffer bytes, int length, unsigned codePage);

    JsonDocument* Document() const { return document_; }
    int Offset() const { return offset_; }
    int Length() const { return length_; }
    bool Empty() const { return length_ == 0; }
    TextRef Sub(int offset, int length) const { return TextRef(document_, offset_ + offset, length); }
    std::wstring Text() const {
        std::wstring text;
        AppendTo(text);
        return text;
    }
    void AppendTo(std::wstring& out) const {
        if (document_ && length_ > 0) document_->AppendText(out, offset_, length_);
    }
    // The piece's text equals text.
    bool Equals(std::wstring_view text) const;

private:
    JsonDocument* document_ = nullptr;
    int offset_ = 0;
    int length_ = 0;
};

// The pieces of one split, collected before the nodes are made so that a
// container allocates its list once. Small splits need no allocation. Each
// piece also has the position of its colon when the split saw exactly one
// outside strings and brackets (kNoColon for none, kManyColons for more):
// a member then needs no split of its own.
class PieceList {
public:
    static constexpr int kNoColon = -1;
    static constexpr int kManyColons = -2;

    void Add(int start, int end, int colon = kNoColon) {
        if (count_ < kInline)
            inline_[count_] = {start, end, colon};
        else {
            if (more_.empty()) more_.assign(inline_, inline_ + kInline);
            more_.push_back({start, end, colon});
        }
        ++count_;
    }
    int Count() const { return count_; }
    std::pair<int, int> At(int i) const {
        const Piece& piece = Get(i);
        return {piece.start, piece.end};
    }
    int ColonAt(int i) const { return Get(i).colon; }

private:
    struct Piece {
        int start, end, colon;
    };
    const Piece& Get(int i) const { return count_ <= kInline ? inline_[i] : more_[static_cast<std::size_t>(i)]; }

    static constexpr int kInline = 32;
    Piece inline_[kInline];
    std::vector<Piece> more_;
    int count_ = 0;
};

// Calls scan with the document's characters: const wchar_t* or const unsigned char*.
template <typename Scan>
decltype(auto) WithChars(const JsonDocument& document, Scan&& scan) {
    if (document.IsNarrow()) return scan(document.Narrow());
    return scan(document.Wide());
}

template <typename Char>
inline bool IsBlank(Char c) {
    return static_cast<unsigned>(c) <= 32;
}

// Blanks and comments from p up to last; returns the first other position.
template <typename Char>
int SkipBlanks(const Char* s, int p, int last);
// End of a piece [start, end) without trailing blanks and block comments.
template <typename Char>
int TrimBack(const Char* s, int start, int end);
// From an opening double quote, "[" or "{" at pos: the position of its closer
// before last, or last. With a document, container results are remembered.
template <typename Char>
int FindClose(const Char* s, int pos, int last, JsonDocument* document);
// From p, just after a character that means nothing to a split: the next
// separator (comma or colon), double quote, opening bracket or slash before
// last, or last. Long runs are remembered in the document.
template <typename Char>
int SkipPlainRun(const Char* s, int p, int last, JsonDocument& document);

// Splits s[first, last) at separator. The last piece may take the character
// at last (an unclosed string or bracket), but never reaches past limit.
// piece(index, isPiece, start, end) as the split callback describes it.
// The same, telling colon(position) of every colon it steps on between
// pieces (outside strings and brackets) when the separator is not a colon.
template <typename Char, typename PieceFunction, typename ColonFunction>
void SplitTextSeeingColons(const Char* s, int first, int last, int limit, wchar_t separator,
                           JsonDocument* document, PieceFunction&& piece, ColonFunction&& colon);

template <typename Char, typename PieceFunction>
void SplitText(const Char* s, int first, int last, int limit, wchar_t separator, JsonDocument* document,
               PieceFunction&& piece) {
    SplitTextSeeingColons(s, first, last, limit, separator, document, piece, [](int) {});
}

template <typename Char, typename PieceFunction, typename ColonFunction>
void SplitTextSeeingColons(const Char* s, int first, int last, int limit, wchar_t separator,
                           JsonDocument* document, PieceFunction&& piece, ColonFunction&& colon) {
    int pieceStart = SkipBlanks(s, first, last);
    if (pieceStart >= last) return;
    int index = 0;
    int p = pieceStart;
    while (p < last) {
        const unsigned c = s[p];
        if (c == static_cast<unsigned>(separator)) {
            const int end = TrimBack(s, pieceStart, p);
            if (end > pieceStart) piece(index++, true, pieceStart, end);
            p = SkipBlanks(s, p + 1, last);
            pieceStart = p;
        } else if (c == '"' || c == '[' || c == '{') {
            p = SkipBlanks(s, FindClose(s, p, last, document) + 1, last);
        } else if (document && (separator == L',' || separator == L':')) {
            if (c == ':') colon(p);
            // Blanks between plain characters are stepped over with them; a
            // slash may start a comment.
            p = SkipPlainRun(s, p + 1, last, *document);
            if (p < last && s[p] == '/') p = SkipBlanks(s, p, last);
        } else {
            if (c == ':') colon(p);
            ++p;
            if (p < last && (IsBlank(s[p]) || s[p] == '/')) p = SkipBlanks(s, p, last);
        }
    }
    const int end = TrimBack(s, pieceStart, p < limit ? p : limit);
    piece(index, true, pieceStart, end);
    piece(index + 1, false, pieceStart, end);
}

// The container parse's split: piece must run from open to close (else the
// parse error naming className); the text between them is split at commas
// into pieces. An empty container gives no piece.
void SplitContainer(const TextRef& piece, char open, char close, const char* className, PieceList& pieces);

// Kind analysis of one piece.
// For a float, floatValue (when given) receives the number as a double.
template <typename Char>
JsonValueKind AnalyzeKind(const Char* chars, int count, double* floatValue = nullptr);
template <typename Char>
bool TryTextToInt64(const Char* chars, int count, std::int64_t& value);
template <typename Char>
bool TryTextToFloat(const Char* chars, int count, long double& value);
template <typename Char>
bool TryTextToDouble(const Char* chars, int count, double& value);
template <typename Char>
bool SameTextAsciiW(const Char* chars, int count, const char* word);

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

// Writer side.
void AppendEscaped(std::wstring& out, const wchar_t* chars, int count);
void AppendFloat(std::wstring& out, double value);
void AppendInteger(std::wstring& out, std::int64_t value);

// A stream's text by the byte-order mark rules: UTF-16 LE after FF FE, UTF-8
// after EF BB BF, else UTF-8 or the ANSI code page as asked. The result is
// the text after the mark, as the whole of a new document.
TextRef LoadDocument(TStream& stream, bool utf8);

[[noreturn]] void RaiseJsonError(const char* className, std::wstring_view text);
[[noreturn]] void RaiseParseError(const char* className, std::wstring_view piece);

}  // namespace jsontext
