// TJsonObject with its members (TJsonPair), member list and name index
// (TJsonHash): lookups by name, the typed families by name, path access,
// templates, merging, method calls, and the container and member parses of
// the reader.
#include <algorithm>

#include "json/JsonErrors.h"
#include "json/JsonEscapes.h"
#include "json/JsonImpl.h"
#include "json/JsonScan.h"
#include "rtl/Text.h"

// At namespace scope: a function's own static would be guarded by the
// runtime, whose guard keeps kernel objects that outlive an unloaded library.
static const std::wstring emptyName;

using jsontext::TextRef;

namespace {
// Objects up to this many members are searched from the end instead of
// through the name index; the result is the same (the highest position with
// the name), and a document of small objects needs no index at all.
constexpr int kLinearSearchLimit = 8;
}  // namespace

// ---- members -------------------------------------------------------------------------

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

// ---- the name index --------------------------------------------------------------------

JsonPtr<IJsonHash> TJsonHash::Create(int bucketCount) {
    return JsonPtr<IJsonHash>(new TJsonHash(bucketCount));
}

std::uint32_t TJsonHash::Hash(const wchar_t* chars, int count) {
    std::uint32_t hash = 0;
    for (int i = 0; i < count; ++i)
        hash = ((hash << 2) | (hash >> 30)) ^ static_cast<std::uint16_t>(chars[i]);
    return hash;
}

TJsonHash::~TJsonHash() {
    Clear();
}

HRESULT STDMETHODCALLTYPE TJsonHash::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    if (iid == __uuidof(IJsonHash) || iid == __uuidof(IUnknown)) {
        *object = static_cast<IJsonHash*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TJsonHash::AddRef() {
    return static_cast<ULONG>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG STDMETHODCALLTYPE TJsonHash::Release() {
    const long count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

std::size_t TJsonHash::HeadIndex(std::uint32_t hash, std::size_t headCount) const {
    return (hash % static_cast<std::uint32_t>(bucketCount_)) % headCount;
}

// Chain heads are allocated as items arrive, up to the bucket count; a
// bucket's chain keeps its order (newest first) through the regrouping.
void TJsonHash::GrowHeads() {
    const std::size_t size = heads_.empty() ? std::min<std::size_t>(16, bucketCount_)
                                            : std::min<std::size_t>(heads_.size() * 4, bucketCount_);
    std::vector<TJsonHashItem*> heads(size, nullptr), tails(size, nullptr);
    for (TJsonHashItem* chain : heads_) {
        while (chain) {
            TJsonHashItem* item = chain;
            chain = chain->next;
            item->next = nullptr;
            const std::size_t index =
                HeadIndex(Hash(item->key.data(), static_cast<int>(item->key.size())), size);
            if (tails[index])
                tails[index]->next = item;
            else
                heads[index] = item;
            tails[index] = item;
        }
    }
    heads_.swap(heads);
}

TJsonHashItem** TJsonHash::Find(std::wstring_view key) {
    if (heads_.empty()) {
        emptyLink_ = nullptr;
        return &emptyLink_;
    }
    TJsonHashItem** link = &heads_[HeadIndex(Hash(key.data(), static_cast<int>(key.size())), heads_.size())];
    while (*link && (*link)->key != key) link = &(*link)->next;
    return link;
}

void TJsonHash::Add(std::wstring_view key, std::int32_t value) {
    if (heads_.empty() || (static_cast<std::size_t>(itemCount_) >= heads_.size() * 2 &&
                           heads_.size() < static_cast<std::size_t>(bucketCount_)))
        GrowHeads();
    TJsonHashItem*& head = heads_[HeadIndex(Hash(key.data(), static_cast<int>(key.size())), heads_.size())];
    head =
        new TJsonHashItem{head, std::wstring(key), value};  // owned by the chain, freed by Remove and Clear
    ++itemCount_;
}

void TJsonHash::Clear() {
    for (TJsonHashItem* chain : heads_) {
        while (chain) {
            TJsonHashItem* next = chain->next;
            delete chain;
            chain = next;
        }
    }
    std::vector<TJsonHashItem*>().swap(heads_);
    itemCount_ = 0;
}

void TJsonHash::Remove(std::wstring_view key) {
    TJsonHashItem** link = Find(key);
    if (TJsonHashItem* item = *link) {
        *link = item->next;
        delete item;
        --itemCount_;
    }
}

bool TJsonHash::Modify(std::wstring_view key, std::int32_t value) {
    TJsonHashItem* item = *Find(key);
    if (item) item->value = value;
    return item != nullptr;
}

std::int32_t TJsonHash::ValueOf(std::wstring_view key) {
    const TJsonHashItem* item = *Find(key);
    return item ? item->value : -1;
}

// ---- the object ------------------------------------------------------------------------

JsonPtr<IJsonObject> TJsonObject::Create(TextRef pending, int hashSize) {
    return JsonPtr<IJsonObject>(new TJsonObject(std::move(pending), hashSize));
}

TJsonObject::TJsonObject(TextRef pending, int hashSize)
    : TJsonNode(NodeClass::Object, std::move(pending)), hashSize_(hashSize) {}

TJsonObject::~TJsonObject() = default;

void TJsonObject::ClearMembers() {
    members_.Clear();
    if (index_) index_->Clear();
    indexValid_ = true;
}

// The container parse: the text between the braces, split at commas into
// members, each of which reads its name at once.
void TJsonObject::ParsePiece(const TextRef& piece) {
    DropPending();
    ClearMembers();
    jsontext::PieceList pieces;
    jsontext::SplitContainer(piece, '{', '}', ClassName(), pieces);
    jsontext::JsonDocument* document = piece.Document();
    members_.Reserve(pieces.Count());
    for (int i = 0; i < pieces.Count(); ++i) {
        const auto [start, end] = pieces.At(i);
        auto pair = std::make_unique<TJsonPair>(this, TextRef(document, start, end - start));
        TJsonPair& added = *pair;
        const int position = members_.Count();
        // The member is in the list while it reads its name, so an OnParsePair
        // handler finds it there; one whose text fails is taken out again.
        members_.Add(std::move(pair));
        try {
            const int colon = pieces.ColonAt(i);
            if (colon >= 0)
                added.SettleAtColon(colon);
            else
                added.Settle();
        } catch (...) {
            for (int k = members_.Count() - 1; k >= 0; --k)
                if (&members_.At(k) == &added) {
                    members_.Delete(k);
                    break;
                }
            throw;
        }
        if (index_ && indexValid_) {
            std::wstring scratch;
            index_->Add(added.NameText(scratch), position);
        }
    }
}

int TJsonObject::AppendPair(std::unique_ptr<TJsonPair> pair) {
    const int position = members_.Count();
    TJsonPair& added = *pair;
    members_.Add(std::move(pair));
    if (index_ && indexValid_) {
        std::wstring scratch;
        index_->Add(added.NameText(scratch), position);
    }
    return position;
}

void TJsonObject::CheckPosition(int position) const {
    if (position < 0 || position >= members_.Count()) RaiseListIndexError(position);
}

int TJsonObject::IndexOf(std::wstring_view name) {
    Settle();
    const int count = members_.Count();
    if (count <= kLinearSearchLimit) {
        for (int i = count - 1; i >= 0; --i)
            if (members_.At(i).NameEquals(name)) return i;
        return -1;
    }
    if (!index_) {
        index_ = TJsonHash::Create(hashSize_);
        indexValid_ = false;
    }
    if (!indexValid_) {
        index_->Clear();
        std::wstring scratch;
        for (int i = 0; i < count; ++i) index_->Add(members_.At(i).NameText(scratch), i);
        indexValid_ = true;
    }
    return index_->ValueOf(name);
}

TJsonPair* TJsonObject::FindPair(std::wstring_view name) {
    const int position = IndexOf(name);
    return position >= 0 ? &members_.At(position) : nullptr;
}

int TJsonObject::Count() {
    Settle();
    return members_.Count();
}

JsonPtr<IJsonValue> TJsonObject::GetValue(std::wstring_view name) {
    TJsonPair* pair = FindPair(name);
    return pair ? pair->Value() : JsonPtr<IJsonValue>();
}

std::wstring TJsonObject::Names(int position) {
    Settle();
    CheckPosition(position);
    return members_.At(position).NameCopy();
}

JsonPtr<IJsonValue> TJsonObject::ValueAt(int position) {
    Settle();
    CheckPosition(position);
    return members_.At(position).Value();
}

// ---- typed families by name ----------------------------------------------------------------

JsonPtr<IJsonArray> TJsonObject::GetArray(std::wstring_view name) {
    if (TJsonPair* pair = FindPair(name)) return pair->Value()->AsArray();
    if (!autoCreate_) return nullptr;
    return members_.At(AddArray(name, nullptr)).Value()->AsArray();
}

JsonPtr<IJsonObject> TJsonObject::GetObject(std::wstring_view name) {
    if (TJsonPair* pair = FindPair(name)) return pair->Value()->AsObject();
    if (!autoCreate_) return nullptr;
    return members_.At(AddObject(name, nullptr)).Value()->AsObject();
}

bool TJsonObject::GetBoolean(std::wstring_view name) {
    TJsonPair* pair = FindPair(name);
    return pair ? pair->Value()->AsBoolean() : false;
}

double TJsonObject::GetFloat(std::wstring_view name) {
    TJsonPair* pair = FindPair(name);
    return pair ? pair->Value()->AsFloat() : 0;
}

std::int64_t TJsonObject::GetInteger(std::wstring_view name) {
    TJsonPair* pair = FindPair(name);
    return pair ? pair->Value()->AsInteger() : 0;
}

std::wstring TJsonObject::GetString(std::wstring_view name) {
    TJsonPair* pair = FindPair(name);
    return pair ? pair->Value()->AsString() : std::wstring();
}

std::wstring TJsonObject::GetRawString(std::wstring_view name) {
    TJsonPair* pair = FindPair(name);
    return pair ? pair->Value()->AsRawString() : std::wstring();
}

JsonMethod TJsonObject::GetMethod(std::wstring_view name) {
    TJsonPair* pair = FindPair(name);
    return pair ? pair->Value()->AsMethod() : JsonMethod();
}

void TJsonObject::SetArray(std::wstring_view name, const JsonPtr<IJsonArray>& value) {
    if (TJsonPair* pair = FindPair(name))
        pair->Value()->SetAsArray(value);
    else if (autoCreate_)
        AddArray(name, value);
}

void TJsonObject::SetObject(std::wstring_view name, const JsonPtr<IJsonObject>& value) {
    if (TJsonPair* pair = FindPair(name))
        pair->Value()->SetAsObject(value);
    else if (autoCreate_)
        AddObject(name, value);
}

void TJsonObject::SetBoolean(std::wstring_view name, bool value) {
    if (TJsonPair* pair = FindPair(name))
        pair->Value()->SetAsBoolean(value);
    else if (autoCreate_)
        AddBoolean(name, value);
}

void TJsonObject::SetFloat(std::wstring_view name, double value) {
    if (TJsonPair* pair = FindPair(name))
        pair->Value()->SetAsFloat(value);
    else if (autoCreate_)
        AddFloat(name, value);
}

void TJsonObject::SetInteger(std::wstring_view name, std::int64_t value) {
    if (TJsonPair* pair = FindPair(name))
        pair->Value()->SetAsInteger(value);
    else if (autoCreate_)
        AddInteger(name, value);
}

void TJsonObject::SetString(std::wstring_view name, std::wstring_view value) {
    if (TJsonPair* pair = FindPair(name))
        pair->Value()->SetAsString(value);
    else if (autoCreate_)
        AddString(name, value);
}

void TJsonObject::SetRawString(std::wstring_view name, std::wstring_view value) {
    if (TJsonPair* pair = FindPair(name))
        pair->Value()->SetAsRawString(value);
    else if (autoCreate_)
        AddPair(name)->SetAsRawString(value);
}

void TJsonObject::SetMethod(std::wstring_view name, JsonMethod value) {
    if (TJsonPair* pair = FindPair(name))
        pair->Value()->SetAsMethod(value);
    else if (autoCreate_)
        AddMethod(name, value);
}

void TJsonObject::SetValueAt(int position, const JsonPtr<IJsonValue>& value) {
    Settle();
    CheckPosition(position);
    members_.At(position).Value()->Assign(value.Get());
}

void TJsonObject::SetValue(std::wstring_view name, const JsonPtr<IJsonValue>& value) {
    if (TJsonPair* pair = FindPair(name))
        pair->Value()->Assign(value.Get());
    else if (autoCreate_)
        AddValue(name, value);
}

// ---- adding and removing ------------------------------------------------------------------

JsonPtr<IJsonValue> TJsonObject::AddPair(std::wstring_view name) {
    Settle();
    auto pair = std::make_unique<TJsonPair>(this, name);
    JsonPtr<IJsonValue> value = TJsonValue::Create();
    pair->SetValue(value);
    AppendPair(std::move(pair));
    return value;
}

int TJsonObject::AddValue(std::wstring_view name, const JsonPtr<IJsonValue>& value) {
    Settle();
    auto pair = std::make_unique<TJsonPair>(this, name);
    pair->SetValue(value);  // shared; nothing leaves the member without a value until asked
    return AppendPair(std::move(pair));
}

int TJsonObject::AddBoolean(std::wstring_view name, bool value) {
    AddPair(name)->SetAsBoolean(value);
    return members_.Count() - 1;
}

int TJsonObject::AddInteger(std::wstring_view name, std::int64_t value) {
    AddPair(name)->SetAsInteger(value);
    return members_.Count() - 1;
}

int TJsonObject::AddFloat(std::wstring_view name, double value) {
    AddPair(name)->SetAsFloat(value);
    return members_.Count() - 1;
}

int TJsonObject::AddString(std::wstring_view name, std::wstring_view value) {
    AddPair(name)->SetAsString(value);
    return members_.Count() - 1;
}

int TJsonObject::AddMethod(std::wstring_view name, JsonMethod value) {
    AddPair(name)->SetAsMethod(value);
    return members_.Count() - 1;
}

int TJsonObject::AddArray(std::wstring_view name, const JsonPtr<IJsonArray>& value) {
    AddPair(name)->SetAsArray(value);
    return members_.Count() - 1;
}

int TJsonObject::AddObject(std::wstring_view name, const JsonPtr<IJsonObject>& value) {
    AddPair(name)->SetAsObject(value);
    return members_.Count() - 1;
}

JsonPtr<IJsonValue> TJsonObject::AddObjectText(std::wstring_view name, std::wstring_view text) {
    JsonPtr<IJsonValue> value = AddPair(name);
    value->AsObject()->Parse(text);
    return value;
}

JsonPtr<IJsonValue> TJsonObject::AddArrayText(std::wstring_view name, std::wstring_view text) {
    JsonPtr<IJsonValue> value = AddPair(name);
    value->AsArray()->Parse(text);
    return value;
}

JsonPtr<IJsonValue> TJsonObject::Insert(int position, std::wstring_view name) {
    Settle();
    if (position < 0 || position > members_.Count()) RaiseListIndexError(position);
    auto pair = std::make_unique<TJsonPair>(this, name);
    JsonPtr<IJsonValue> value = TJsonValue::Create();
    pair->SetValue(value);
    members_.Insert(position, std::move(pair));
    indexValid_ = false;
    return value;
}

void TJsonObject::Delete(int position) {
    Settle();
    CheckPosition(position);
    members_.Delete(position);
    indexValid_ = false;
}

int TJsonObject::Remove(std::wstring_view name) {
    const int position = IndexOf(name);
    if (position >= 0) Delete(position);
    return position;
}

void TJsonObject::Clear() {
    ClearMembers();
    DropPending();
}

void TJsonObject::SetHashSize(int size) {
    if (size == hashSize_ || size <= 64) return;
    hashSize_ = size;
    index_.Reset();  // a new empty index of that size is made by the next lookup
    indexValid_ = false;
    if (size < members_.Count()) RaiseListCapacityError(size);
}

// ---- paths, templates, merging, calls --------------------------------------------------------

JsonPtr<IJsonObject> TJsonObject::StepObject(std::wstring_view step) {
    JsonPtr<IJsonObject> next = GetObject(step);
    return next ? next : AddPair(step)->AsObject();
}

namespace {
// Splits a dotted path into its steps and its final name.
std::wstring_view SplitPath(std::wstring_view path, std::vector<std::wstring_view>& steps) {
    std::size_t start = 0;
    for (std::size_t dot = path.find(L'.'); dot != std::wstring_view::npos; dot = path.find(L'.', start)) {
        steps.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
    return path.substr(start);
}
}  // namespace

JsonPtr<IJsonObject> TJsonObject::WalkPath(std::wstring_view path, std::wstring_view& last) {
    std::vector<std::wstring_view> steps;
    last = SplitPath(path, steps);
    JsonPtr<IJsonObject> current(this);
    for (const auto step : steps)
        current = static_cast<TJsonObject*>(current->NodeObject())->StepObject(step);
    return current;
}

JsonPtr<IJsonValue> TJsonObject::GetValueByPath(std::wstring_view path) {
    std::wstring_view last;
    const JsonPtr<IJsonObject> current = WalkPath(path, last);
    if (last.empty()) return nullptr;
    JsonPtr<IJsonValue> value = current->GetValue(last);
    return value ? value : current->AddPair(last);
}

void TJsonObject::SetValueByPath(std::wstring_view path, const JsonPtr<IJsonValue>& value) {
    std::wstring_view last;
    const JsonPtr<IJsonObject> current = WalkPath(path, last);
    if (!last.empty()) current->SetValue(last, value);
}

std::wstring TJsonObject::FillTemplate(std::wstring_view templateText, wchar_t opening, wchar_t closing) {
    std::wstring result;
    const std::size_t end = std::min(templateText.size(), templateText.find(L'\0'));
    std::size_t i = 0;
    while (i < end) {
        if (templateText[i] != opening) {
            result += templateText[i++];
            continue;
        }
        const std::size_t close = templateText.find(closing, i + 1);
        if (close == std::wstring_view::npos || close >= end) break;  // unclosed: the rest is dropped
        result += GetString(templateText.substr(i + 1, close - i - 1));
        i = close + 1;
    }
    return result;
}

// Merging walks nested objects with an explicit stack, one frame per object
// pair still being merged.
void TJsonObject::Merge(const JsonPtr<IJsonObject>& source) {
    if (!source) return;
    struct Frame {
        JsonPtr<IJsonObject> target, source;
        int next;
    };
    std::vector<Frame> frames;
    frames.push_back({JsonPtr<IJsonObject>(this), source, 0});
    while (!frames.empty()) {
        Frame& frame = frames.back();
        if (frame.next >= frame.source->Count()) {
            frames.pop_back();
            continue;
        }
        const int position = frame.next++;
        const std::wstring name = frame.source->Names(position);
        const JsonPtr<IJsonValue> there = frame.source->ValueAt(position);
        const int found = frame.target->IndexOf(name);
        if (found < 0) {
            frame.target->AddPair(name)->Assign(there.Get());
            continue;
        }
        const JsonPtr<IJsonValue> here = frame.target->ValueAt(found);
        const JsonValueKind hereKind = here->ValueType(), thereKind = there->ValueType();
        if (hereKind == JsonValueKind::jvObject && thereKind == JsonValueKind::jvObject) {
            Frame nested{here->AsObject(), there->AsObject(), 0};
            frames.push_back(std::move(nested));  // frame is not used after this
        } else if (hereKind == JsonValueKind::jvArray && thereKind == JsonValueKind::jvArray) {
            here->AsArray()->AddAll(there->AsArray());
        } else {
            here->Assign(there.Get());
        }
    }
}

void TJsonObject::Call(std::wstring_view name, const JsonPtr<IJsonValue>& parameters, void* first,
                       void* second) {
    const JsonMethod method = GetMethod(name);
    if (method.IsEmpty()) Raise(L"Method [" + std::wstring(name) + L"] not exist in JsonObject!");
    method.code(method.context, first, parameters.Get(), second);
}

void TJsonObject::CallText(std::wstring_view name, std::wstring_view parameters, void* first, void* second) {
    Call(name, ParseJsonValue(parameters), first, second);
}
