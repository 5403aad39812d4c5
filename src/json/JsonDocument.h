// Inside the JSON library only: the text a document was read from, shared
// by every node still pending on it, and the views into it. Pending nodes
// are views into one buffer, so no piece is ever copied and nothing may
// assume a terminator after a piece.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Calls scan with the document's characters: const wchar_t* or const unsigned char*.
template <typename Scan>
decltype(auto) WithChars(const JsonDocument& document, Scan&& scan) {
    if (document.IsNarrow()) return scan(document.Narrow());
    return scan(document.Wide());
}

// The characters of the bytes in[0, size) of a document in codePage,
// appended to out (never more characters than bytes).
void AppendBytes(std::wstring& out, const unsigned char* in, int size, UINT codePage);

}  // namespace jsontext
