// Inside the JSON library only: the text a document was read from, shared by
// every node still pending on it, and the scanning rules of the reader
// (splitting, kind analysis, number conversion, unescaping) and of the writer
// (escaping, number forms). Pending nodes are views into one buffer, so no
// piece is ever copied and nothing may assume a terminator after a piece.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/JsonIntf.h"

namespace jsontext {

// The decoded text of one document. Besides the characters it remembers where
// the closing-bracket search from a container's opening bracket ended, so that
// splitting nested containers never walks their content again.
class JsonDocument {
public:
    explicit JsonDocument(std::wstring text) : text_(std::move(text)) {}
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    const wchar_t* Chars() const { return text_.data(); }
    int Length() const { return static_cast<int>(text_.size()); }

    void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    // Closing-bracket results by opening position. A value >= 0 is the exact
    // result over the whole text; ~bound means "no closer before bound".
    std::unordered_map<int, int>& CloseMemo() { return closeMemo_; }
    std::vector<std::pair<int, wchar_t>>& ScratchStack() { return scratch_; }

private:
    ~JsonDocument() = default;
    std::atomic<long> refs_{0};
    std::wstring text_;
    std::unordered_map<int, int> closeMemo_;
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
    // A new document holding a copy of text.
    static TextRef FromText(std::wstring text);

    JsonDocument* Document() const { return document_; }
    int Offset() const { return offset_; }
    int Length() const { return length_; }
    bool Empty() const { return length_ == 0; }
    const wchar_t* Chars() const { return document_ ? document_->Chars() + offset_ : L""; }
    std::wstring_view View() const { return std::wstring_view(Chars(), static_cast<std::size_t>(length_)); }
    TextRef Sub(int offset, int length) const { return TextRef(document_, offset_ + offset, length); }

private:
    JsonDocument* document_ = nullptr;
    int offset_ = 0;
    int length_ = 0;
};

inline bool IsBlank(wchar_t c) { return c <= 32; }

// Blanks and comments from p up to last; returns the first other position.
int SkipBlanks(const wchar_t* s, int p, int last);
// End of a piece [start, end) without trailing blanks and block comments.
int TrimBack(const wchar_t* s, int start, int end);
// From an opening double quote, "[" or "{" at pos: the position of its closer
// before last, or last. With a document, container results are remembered.
int FindClose(const wchar_t* s, int pos, int last, JsonDocument* document);

// Splits s[first, last) at separator. The last piece may take the character
// at last (an unclosed string or bracket), but never reaches past limit.
// piece(index, isPiece, start, end) as the split callback describes it.
template <typename PieceFunction>
void SplitText(const wchar_t* s, int first, int last, int limit, wchar_t separator, JsonDocument* document,
               PieceFunction&& piece) {
    int pieceStart = SkipBlanks(s, first, last);
    if (pieceStart >= last) return;
    int index = 0;
    int p = pieceStart;
    while (p < last) {
        const wchar_t c = s[p];
        if (c == separator) {
            const int end = TrimBack(s, pieceStart, p);
            if (end > pieceStart) piece(index++, true, pieceStart, end);
            p = SkipBlanks(s, p + 1, last);
            pieceStart = p;
        } else if (c == L'"' || c == L'[' || c == L'{') {
            p = SkipBlanks(s, FindClose(s, p, last, document) + 1, last);
        } else {
            ++p;
            if (p < last && (IsBlank(s[p]) || s[p] == L'/')) p = SkipBlanks(s, p, last);
        }
    }
    const int end = TrimBack(s, pieceStart, p < limit ? p : limit);
    piece(index, true, pieceStart, end);
    piece(index + 1, false, pieceStart, end);
}

// Kind analysis of one piece.
JsonValueKind AnalyzeKind(const wchar_t* chars, int count);
bool TryTextToInt64(const wchar_t* chars, int count, std::int64_t& value);
bool TryTextToFloat(const wchar_t* chars, int count, long double& value);
bool TryTextToDouble(const wchar_t* chars, int count, double& value);
bool SameTextAsciiW(const wchar_t* chars, int count, const char* word);

// Unescapes chars[0, count). A backslash at the very end takes the character
// at count when count < limit (inside the reader: the closing quote). Errors
// name className; the four-hex-digit message quotes chars up to limit.
std::wstring Unescape(const wchar_t* chars, int count, int limit, const char* className);

// Writer side.
void AppendEscaped(std::wstring& out, const wchar_t* chars, int count);
void AppendFloat(std::wstring& out, double value);
void AppendInteger(std::wstring& out, std::int64_t value);

// A stream's text by the byte-order mark rules: UTF-16 LE after FF FE, UTF-8
// after EF BB BF, else UTF-8 or the ANSI code page as asked.
std::wstring DecodeStream(TStream& stream, bool utf8);

[[noreturn]] void RaiseJsonError(const char* className, std::wstring_view text);
[[noreturn]] void RaiseParseError(const char* className, std::wstring_view piece);

}  // namespace jsontext
