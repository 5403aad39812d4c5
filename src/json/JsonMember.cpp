// The members of an object: a member's name, kept as a view of its document
// until it is needed as text, its value, the member parse of the reader, and
// the member list.
#include <algorithm>

#include "json/JsonErrors.h"
#include "json/JsonEscapes.h"
#include "json/JsonMember.h"
#include "json/JsonObject.h"
#include "json/JsonScan.h"
#include "json/JsonValue.h"

// At namespace scope: a function's own static would be guarded by the
// runtime, whose guard keeps kernel objects that outlive an unloaded library.
static const std::wstring emptyName;

using jsontext::TextRef;

TJsonPair::TJsonPair(TJsonObject* owner, std::wstring_view name)
    : TJsonNode(NodeClass::Pair, TextRef()), owner_(owner), name_(std::make_unique<std::wstring>(name)) {}

TJsonPair::TJsonPair(TJsonObject* owner, TextRef pending)
    : TJsonNode(NodeClass::Pair, std::move(pending)), owner_(owner) {}

TJsonPair::~TJsonPair() = default;

const std::wstring& TJsonPair::Name() {
    Settle();
    if (!nameView_.Empty()) {
        name_ = std::make_unique<std::wstring>(nameView_.Text());
        nameView_ = TextRef();
    }
    return name_ ? *name_ : emptyName;
}

void TJsonPair::SetName(std::wstring_view name) {
    auto text = std::make_unique<std::wstring>(name);  // name may be a view of the old name
    name_ = std::move(text);
    nameView_ = TextRef();
}

bool TJsonPair::NameEquals(std::wstring_view name) {
    Settle();
    if (!nameView_.Empty()) return nameView_.Equals(name);
    return name_ ? *name_ == name : name.empty();
}

std::wstring_view TJsonPair::NameText(std::wstring& scratch) {
    Settle();
    if (nameView_.Empty()) return name_ ? std::wstring_view(*name_) : std::wstring_view();
    scratch.clear();
    nameView_.AppendTo(scratch);
    return scratch;
}

std::wstring TJsonPair::NameCopy() {
    Settle();
    if (!nameView_.Empty()) return nameView_.Text();
    return name_ ? *name_ : std::wstring();
}

const JsonPtr<IJsonValue>& TJsonPair::Value() {
    Settle();
    if (!value_) value_ = TJsonValue::Create();
    return value_;
}

// The member parse: the name, a colon, the value (left pending).
void TJsonPair::ParsePiece(const TextRef& piece) {
    DropPending();
    if (piece.Empty()) return;
    jsontext::JsonDocument& document = *piece.Document();
    jsontext::WithChars(document, [&](const auto* s) { SplitMember(piece, s); });
}

template <typename Char>
void TJsonPair::SplitMember(const TextRef& piece, const Char* s) {
    const int first = piece.Offset();
    const int last = first + piece.Length();
    jsontext::SplitText(s, first, last, last, L':', piece.Document(),
                        [&](int index, bool isPiece, int start, int end) {
                            TakeMemberPiece(piece, s, index, isPiece, start, end);
                        });
}

void TJsonPair::SettleAtColon(int colon) {
    if (IsParsed()) return;
    const TextRef piece = TakePending();
    DropPending();
    if (piece.Empty()) return;
    jsontext::WithChars(*piece.Document(), [&](const auto* s) { SplitMemberAt(piece, s, colon); });
}

// The steps SplitText takes over a text with this one colon: the name
// before it (none when only blanks are), the value after it, the end.
template <typename Char>
void TJsonPair::SplitMemberAt(const TextRef& piece, const Char* s, int colon) {
    const int first = piece.Offset();
    const int last = first + piece.Length();
    const int nameStart = jsontext::SkipBlanks(s, first, last);
    int index = 0;
    const int nameEnd = jsontext::TrimBack(s, nameStart, colon);
    if (nameEnd > nameStart) TakeMemberPiece(piece, s, index++, true, nameStart, nameEnd);
    const int valueStart = jsontext::SkipBlanks(s, colon + 1, last);
    const int valueEnd = jsontext::TrimBack(s, valueStart, last);
    TakeMemberPiece(piece, s, index, true, valueStart, valueEnd);
    TakeMemberPiece(piece, s, index + 1, false, valueStart, valueEnd);
}

template <typename Char>
void TJsonPair::TakeMemberPiece(const TextRef& piece, const Char* s, int index, bool isPiece, int start,
                                int end) {
    const int first = piece.Offset();
    const int length = end - start;
    if (!isPiece) {
        if (index != 2) jsontext::RaiseParseError(ClassName(), piece.Text());
        const JsonParsePairEvent event = owner_ ? owner_->OnParsePair() : JsonParsePairEvent();
        if (!event.IsEmpty()) event.code(event.context, owner_, Name(), value_.Get());
    } else if (index == 0) {
        const bool quoted = length >= 2 && s[start] == '"' && s[end - 1] == '"';
        const Char* content = s + start + (quoted ? 1 : 0);
        const Char* contentEnd = s + end - (quoted ? 1 : 0);
        if (!quoted || std::find(content, contentEnd, '\\') == contentEnd) {
            // Nothing to undo: the name stays where it was read.
            nameView_ = TextRef(piece.Document(), static_cast<int>(content - s),
                                static_cast<int>(contentEnd - content));
        } else {
            name_ = std::make_unique<std::wstring>(
                jsontext::UnescapeQuoted(s, start + 1, end - 1, piece.Document(), ClassName()));
        }
        if (nameView_.Empty() && (!name_ || name_->empty()))
            jsontext::RaiseParseError(ClassName(), piece.Sub(start - first, length).Text());
    } else if (index == 1) {
        value_ = TJsonValue::Create(piece.Sub(start - first, length));
    } else {
        jsontext::RaiseParseError(ClassName(), piece.Text());
    }
}

void TJsonPairList::Insert(int position, std::unique_ptr<TJsonPair> pair) {
    pairs_.insert(pairs_.begin() + position, std::move(pair));
}

void TJsonPairList::Delete(int position) {
    pairs_.erase(pairs_.begin() + position);
}

void TJsonPairList::Clear() {
    Pairs().swap(pairs_);
}
