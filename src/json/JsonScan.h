// Inside the JSON library only: the reader's text scanner. It steps over
// blanks and comments, finds where a string or a bracket closes and splits a
// piece of a document at a separator, on the UTF-16 or the byte text of a
// document alike. The splitter is a template so that each container inlines
// its own piece handling; the steps it takes are in JsonScan.cpp.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json/JsonDocument.h"

namespace jsontext {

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
    const Piece& Get(int i) const {
        return count_ <= kInline ? inline_[i] : more_[static_cast<std::size_t>(i)];
    }

    static constexpr int kInline = 32;
    Piece inline_[kInline];
    std::vector<Piece> more_;
    int count_ = 0;
};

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

}  // namespace jsontext
