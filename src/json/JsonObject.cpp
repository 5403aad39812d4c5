// TJsonObject: lookups by name (searched from the end while small, through
// the name index once grown), the typed families by name, adding and
// removing members, method calls, and the container parse of the reader.
#include "json/JsonObject.h"
#include "json/JsonHash.h"
#include "json/JsonScan.h"
#include "json/JsonValue.h"

using jsontext::TextRef;

namespace {
// Objects up to this many members are searched from the end instead of
// through the name index; the result is the same (the highest position with
// the name), and a document of small objects needs no index at all.
constexpr int kLinearSearchLimit = 8;
}  // namespace

// Stores named members in order and finds them by name or position. The lookups by name run
// through IndexOf, which settles the object and then answers from the list or the index; the typed
// getters and setters reach it through FindPair. AppendPair feeds a current index as it adds at
// the end, while Insert and Delete shift positions and only mark the index stale, so the next
// lookup that needs it rebuilds it. Methods that touch members_ settle first, except those that
// replace or discard the content.
JsonPtr<IJsonObject> TJsonObject::Create(TextRef pending, int hashSize) {
    return JsonPtr<IJsonObject>(new TJsonObject(std::move(pending), hashSize));
}

// The size is only remembered here. No index is made until IndexOf meets a ninth member, so a
// small object pays nothing for it.
TJsonObject::TJsonObject(TextRef pending, int hashSize)
    : TJsonNode(NodeClass::Object, std::move(pending)), hashSize_(hashSize) {}

TJsonObject::~TJsonObject() = default;

// Empties the list and the index together, so the two never disagree about which members exist.
void TJsonObject::ClearMembers() {
    members_.Clear();
    if (index_) index_->Clear();
    // An empty index matches an empty list, so a stale mark left by Insert or Delete can be lifted
    // without a rebuild.
    indexValid_ = true;
}

// The container parse: the text between the braces, split at commas into
// members, each of which reads its name at once.
void TJsonObject::ParsePiece(const TextRef& piece) {
    // The old text and members go first, so the positions recorded below count from 0.
    DropPending();
    ClearMembers();
    jsontext::PieceList pieces;
    jsontext::SplitContainer(piece, '{', '}', ClassName(), pieces);
    jsontext::JsonDocument* document = piece.Document();
    members_.Reserve(pieces.Count());
    for (int i = 0; i < pieces.Count(); ++i) {
        const auto [start, end] = pieces.At(i);
        // The member gets only its range in the document: start 5 and end 12 make a piece of
        // length 7.
        auto pair = std::make_unique<TJsonPair>(this, TextRef(document, start, end - start));
        // Taken before the move below, which leaves pair empty; the rest of the loop reaches the
        // member through this reference.
        TJsonPair& added = *pair;
        const int position = members_.Count();
        // The member is in the list while it reads its name, so an OnParsePair
        // handler finds it there; one whose text fails is taken out again.
        members_.Add(std::move(pair));
        try {
            // A colon the split has already located is handed on. A negative value means there is
            // none to hand on, and the member settles from its text alone.
            const int colon = pieces.ColonAt(i);
            if (colon >= 0)
                added.SettleAtColon(colon);
            else
                added.Settle();
        } catch (...) {
            // The member is looked up by address and not by position, because a handler may have
            // changed the list meanwhile. Searching from the end meets it at once in the usual
            // case; if it is already gone, nothing is deleted and the error still travels on.
            for (int k = members_.Count() - 1; k >= 0; --k)
                if (&members_.At(k) == &added) {
                    members_.Delete(k);
                    break;
                }
            throw;
        }
        // Reached only once the name has been read without an error, so a failed member never
        // enters the index. On a first parse there is no index yet and this step is skipped;
        // IndexOf then collects the names when it builds one.
        if (index_ && indexValid_) {
            std::wstring scratch;
            index_->Add(added.NameText(scratch), position);
        }
    }
}

// Appending moves no other member, so a current index stays right with one more entry: with 12
// members present, the new name is recorded at 12. A missing or stale index is left alone, as its
// rebuild picks up the new member anyway.
int TJsonObject::AppendPair(std::unique_ptr<TJsonPair> pair) {
    const int position = members_.Count();
    TJsonPair& added = *pair;
    members_.Add(std::move(pair));
    if (index_ && indexValid_) {
        // NameText may return text held in scratch, so scratch has to live until Add is done.
        std::wstring scratch;
        index_->Add(added.NameText(scratch), position);
    }
    return position;
}

// Callers settle first, since members still waiting in the text are not in the list yet. Valid
// positions are 0 to Count() - 1; Insert also accepts Count() and so checks for itself.
void TJsonObject::CheckPosition(int position) const {
    if (position < 0 || position >= members_.Count()) RaiseListIndexError(position);
}

// Returns -1 when no member has the name. Eight members are still searched directly; the ninth
// brings in the index.
int TJsonObject::IndexOf(std::wstring_view name) {
    Settle();
    const int count = members_.Count();
    if (count <= kLinearSearchLimit) {
        // With the names a, b, a, the search for a starts at position 2 and returns 2, so the last
        // of several equal names wins.
        for (int i = count - 1; i >= 0; --i)
            if (members_.At(i).NameEquals(name)) return i;
        return -1;
    }
    if (!index_) {
        index_ = TJsonHash::Create(hashSize_);
        // The flag starts out true even without an index. Unless it is cleared here, the new,
        // empty index would be asked before being filled.
        indexValid_ = false;
    }
    if (!indexValid_) {
        index_->Clear();
        std::wstring scratch;
        // Names go in by rising position, the same order in which appends feed the index, so equal
        // names arrive in the same sequence either way.
        for (int i = 0; i < count; ++i) index_->Add(members_.At(i).NameText(scratch), i);
        indexValid_ = true;
    }
    return index_->ValueOf(name);
}

// The pointer is borrowed from the list: use it before anything can remove that member.
TJsonPair* TJsonObject::FindPair(std::wstring_view name) {
    const int position = IndexOf(name);
    return position >= 0 ? &members_.At(position) : nullptr;
}

int TJsonObject::Count() {
    Settle();
    return members_.Count();
}

// Unlike GetArray and GetObject, this adds nothing for a missing name, whatever the auto-create
// setting; the caller gets an empty pointer.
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
    // With auto-create on, reading a missing name changes the object. AddArray returns the new
    // member's position, 3 if there were three before, and the array is then taken from that
    // member.
    return members_.At(AddArray(name, nullptr)).Value()->AsArray();
}

JsonPtr<IJsonObject> TJsonObject::GetObject(std::wstring_view name) {
    if (TJsonPair* pair = FindPair(name)) return pair->Value()->AsObject();
    if (!autoCreate_) return nullptr;
    return members_.At(AddObject(name, nullptr)).Value()->AsObject();
}

// A missing name reads as false and adds no member, even with auto-create on. The getters below do
// the same with 0, an empty string or an empty method, so a caller who must tell a missing member
// from such a value asks IndexOf.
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

// All the setters by name follow this pattern: an existing member is changed in place and keeps
// its position, so the index stays right. A missing one is appended if auto-create is on, and
// otherwise the call does nothing and reports nothing.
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

// An existing member keeps its own value object and is assigned the content, while a new one, made
// by AddValue, holds the very object passed in. In the second case later changes to that object
// show up here too.
void TJsonObject::SetValue(std::wstring_view name, const JsonPtr<IJsonValue>& value) {
    if (TJsonPair* pair = FindPair(name))
        pair->Value()->Assign(value.Get());
    else if (autoCreate_)
        AddValue(name, value);
}

// ---- adding and removing ------------------------------------------------------------------

JsonPtr<IJsonValue> TJsonObject::AddPair(std::wstring_view name) {
    // Needed before the append: a parse that came later would clear the list and take the new
    // member with it.
    Settle();
    auto pair = std::make_unique<TJsonPair>(this, name);
    JsonPtr<IJsonValue> value = TJsonValue::Create();
    // The member and the caller hold the same value object, so what the caller writes to the
    // result lands in the member.
    pair->SetValue(value);
    AppendPair(std::move(pair));
    return value;
}

// Like the other adding methods, this does not look for an existing member of the same name. A
// duplicate is appended and hides the earlier one from lookups by name.
int TJsonObject::AddValue(std::wstring_view name, const JsonPtr<IJsonValue>& value) {
    Settle();
    auto pair = std::make_unique<TJsonPair>(this, name);
    pair->SetValue(value);  // shared; nothing leaves the member without a value until asked
    return AppendPair(std::move(pair));
}

// AddPair appends, so the new member is the last one: three members become four and the result is
// 3. The adding methods below count on the same.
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

// The member is already in the object while its text is parsed, and it stays there if Parse raises
// an error.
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
    // A position equal to the count is allowed and appends: with three members, 0 to 3 are valid.
    if (position < 0 || position > members_.Count()) RaiseListIndexError(position);
    auto pair = std::make_unique<TJsonPair>(this, name);
    JsonPtr<IJsonValue> value = TJsonValue::Create();
    pair->SetValue(value);
    members_.Insert(position, std::move(pair));
    // Members from this position on have moved up by one, so their indexed positions no longer
    // hold. Marking the index stale lets a run of insertions share a single rebuild.
    indexValid_ = false;
    return value;
}

void TJsonObject::Delete(int position) {
    Settle();
    CheckPosition(position);
    members_.Delete(position);
    // Later members have moved down: after deleting position 2, the one at 5 is at 4.
    indexValid_ = false;
}

// Removes one member, the last with that name, and returns the position it had, or -1. With a, b,
// a the result is 2, and a lookup of a then finds position 0.
int TJsonObject::Remove(std::wstring_view name) {
    const int position = IndexOf(name);
    if (position >= 0) Delete(position);
    return position;
}

// Does not settle: text not yet read is dropped instead of being parsed only to be thrown away.
void TJsonObject::Clear() {
    ClearMembers();
    DropPending();
}

void TJsonObject::SetHashSize(int size) {
    // Sizes up to 64 are ignored without an error, so 65 is the smallest that takes effect.
    if (size == hashSize_ || size <= 64) return;
    hashSize_ = size;
    index_.Reset();  // a new empty index of that size is made by the next lookup
    indexValid_ = false;
    if (size < members_.Count()) RaiseListCapacityError(size);
}

// ---- calls ---------------------------------------------------------------------------------

void TJsonObject::Call(std::wstring_view name, const JsonPtr<IJsonValue>& parameters, void* first,
                       void* second) {
    // A local copy, so the call below does not depend on the member still being there.
    const JsonMethod method = GetMethod(name);
    // A missing name arrives as an empty method and ends in this error, not in a call through an
    // empty code pointer.
    if (method.IsEmpty()) Raise(L"Method [" + std::wstring(name) + L"] not exist in JsonObject!");
    method.code(method.context, first, parameters.Get(), second);
}

void TJsonObject::CallText(std::wstring_view name, std::wstring_view parameters, void* first, void* second) {
    // The parsed value is a temporary that lives until Call returns; the called method gets a
    // plain pointer to it.
    Call(name, ParseJsonValue(parameters), first, second);
}
