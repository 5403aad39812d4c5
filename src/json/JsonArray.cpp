// TJsonArray: the item list with its typed families by position, searching
// with CompareStringW, the quicksort, slicing, reversing, joining, method
// calls, and the container parse of the reader.
#include "json/JsonArray.h"
#include "json/JsonScan.h"
#include "json/JsonValue.h"
#include "rtl/Text.h"

using jsontext::TextRef;

JsonPtr<IJsonArray> TJsonArray::Create(TextRef pending, int capacity) {
    return JsonPtr<IJsonArray>(new TJsonArray(std::move(pending), capacity));
}

// No item is built here: the text goes to the base node, and capacity is just the starting figure
// for Capacity(), with nothing reserved for it.
TJsonArray::TJsonArray(TextRef pending, int capacity)
    : TJsonNode(NodeClass::Array, std::move(pending)), capacity_(capacity) {}

TJsonArray::~TJsonArray() {
    ClearItems();
}

// Empties the list by swapping it into a local under the lock. Releasing an item can run its
// destructor and those of everything below it, which must not happen while other threads spin on
// listLock_. The reported capacity stays as it was.
void TJsonArray::ClearItems() {
    ItemList items;
    {
        SpinLock::Hold hold(listLock_);
        items.swap(items_);
    }
    // The items are released here, outside the lock.
}

// The reported capacity grows the way the list always has: by a quarter
// above 64 slots, by 16 above 8, else by 4. Only the slots in use are allocated.
void TJsonArray::MakeRoomForOneMore() {
    // The caller holds listLock_. Starting at 0 and adding one item at a time, the reported figure
    // runs 4, 8, 12, 28, 44, 60, 76, 95: the last step adds 76 / 4 = 19.
    if (static_cast<int>(items_.size()) >= capacity_)
        capacity_ += capacity_ > 64 ? capacity_ / 4 : capacity_ > 8 ? 16 : 4;
}

// Appends without settling, so that ParsePiece can use it for the items it has just split. Other
// callers settle first, or a new item would land ahead of those still waiting in the pending text.
void TJsonArray::AppendNow(JsonPtr<IJsonValue> value) {
    SpinLock::Hold hold(listLock_);
    MakeRoomForOneMore();
    items_.push_back(std::move(value));
}

// Valid positions run from 0 to the count less one. The reference points into the list and
// outlives the lock, so it holds until the list next changes; Items() turns it into a counted
// pointer for callers that keep the item.
const JsonPtr<IJsonValue>& TJsonArray::At(int position) {
    Settle();
    SpinLock::Hold hold(listLock_);
    if (position < 0 || position >= static_cast<int>(items_.size())) RaiseListIndexError(position);
    return items_[static_cast<std::size_t>(position)];
}

// The container parse: the text between the brackets, split at commas into
// items that stay pending until used.
void TJsonArray::ParsePiece(const TextRef& piece) {
    DropPending();
    ClearItems();
    jsontext::PieceList pieces;
    jsontext::SplitContainer(piece, '[', ']', ClassName(), pieces);
    jsontext::JsonDocument* document = piece.Document();
    {
        // One allocation for all pieces. The reported capacity is not touched by this and grows
        // step by step in AppendNow.
        SpinLock::Hold hold(listLock_);
        items_.reserve(static_cast<std::size_t>(pieces.Count()));
    }
    for (int i = 0; i < pieces.Count(); ++i) {
        const auto [start, end] = pieces.At(i);
        // The end is exclusive: a piece from 3 to 7 becomes an item of length 4 over the same
        // document's text.
        AppendNow(TJsonValue::Create(TextRef(document, start, end - start)));
    }
}

// Does not settle, so for an array still pending this is the figure it was created with or last
// given, whatever its text holds.
int TJsonArray::Capacity() {
    return capacity_;
}

int TJsonArray::Count() {
    Settle();
    SpinLock::Hold hold(listLock_);
    return static_cast<int>(items_.size());
}

JsonPtr<IJsonValue> TJsonArray::Items(int position) {
    return At(position);
}

// Changes the reported figure and neither allocates nor frees slots. A capacity below the present
// count is refused, so the figure cannot be set to less than the list holds.
void TJsonArray::SetCapacity(int capacity) {
    if (capacity < CountNow() || capacity > 134217727) RaiseListCapacityError(capacity);
    capacity_ = capacity;
}

// ---- typed families by position -----------------------------------------------------------

JsonPtr<IJsonArray> TJsonArray::GetArray(int position) {
    // Like the getters after it, this leaves settling and the position check to At, and the
    // conversion to the item itself.
    return At(position)->AsArray();
}
bool TJsonArray::GetBoolean(int position) {
    return At(position)->AsBoolean();
}
double TJsonArray::GetFloat(int position) {
    return At(position)->AsFloat();
}
std::int64_t TJsonArray::GetInteger(int position) {
    return At(position)->AsInteger();
}
JsonPtr<IJsonObject> TJsonArray::GetObject(int position) {
    return At(position)->AsObject();
}
std::wstring TJsonArray::GetString(int position) {
    return At(position)->AsString();
}
JsonMethod TJsonArray::GetMethod(int position) {
    return At(position)->AsMethod();
}

void TJsonArray::SetItem(int position, const JsonPtr<IJsonValue>& value) {
    // The item object stays in the list and takes over the value through Assign, so a pointer
    // obtained earlier from Items() still names the array's item. The setters below work on the
    // existing item too; none of them extends the list.
    At(position)->Assign(value.Get());
}
void TJsonArray::SetArray(int position, const JsonPtr<IJsonArray>& value) {
    At(position)->SetAsArray(value);
}
void TJsonArray::SetBoolean(int position, bool value) {
    At(position)->SetAsBoolean(value);
}
void TJsonArray::SetFloat(int position, double value) {
    At(position)->SetAsFloat(value);
}
void TJsonArray::SetInteger(int position, std::int64_t value) {
    At(position)->SetAsInteger(value);
}
void TJsonArray::SetObject(int position, const JsonPtr<IJsonObject>& value) {
    At(position)->SetAsObject(value);
}
void TJsonArray::SetString(int position, std::wstring_view value) {
    At(position)->SetAsString(value);
}
void TJsonArray::SetRawString(int position, std::wstring_view value) {
    At(position)->SetAsRawString(value);
}
void TJsonArray::SetMethod(int position, JsonMethod value) {
    At(position)->SetAsMethod(value);
}

// ---- adding and removing -------------------------------------------------------------------

int TJsonArray::Add(const JsonPtr<IJsonValue>& value) {
    Settle();
    AppendNow(value ? value : TJsonValue::Create());  // nothing is stored as a "jvNull" value
    return CountNow() - 1;
}

// Appends an empty value and returns that same object, so what the caller sets on it afterwards
// shows in the array. The typed Add methods below rely on this: they append first, then set type
// and content. A null position is allowed.
JsonPtr<IJsonValue> TJsonArray::AddValue(int* position) {
    JsonPtr<IJsonValue> value = TJsonValue::Create();
    const int added = Add(value);
    if (position) *position = added;
    return value;
}

int TJsonArray::AddBoolean(bool value) {
    int position = 0;
    AddValue(&position)->SetAsBoolean(value);
    return position;
}

int TJsonArray::AddInteger(std::int64_t value) {
    int position = 0;
    AddValue(&position)->SetAsInteger(value);
    return position;
}

int TJsonArray::AddFloat(double value) {
    int position = 0;
    AddValue(&position)->SetAsFloat(value);
    return position;
}

int TJsonArray::AddString(std::wstring_view value) {
    int position = 0;
    AddValue(&position)->SetAsString(value);
    return position;
}

int TJsonArray::AddMethod(JsonMethod value) {
    int position = 0;
    AddValue(&position)->SetAsMethod(value);
    return position;
}

int TJsonArray::AddArray(const JsonPtr<IJsonArray>& value) {
    int position = 0;
    AddValue(&position)->SetAsArray(value);
    return position;
}

int TJsonArray::AddObject(const JsonPtr<IJsonObject>& value) {
    int position = 0;
    AddValue(&position)->SetAsObject(value);
    return position;
}

JsonPtr<IJsonValue> TJsonArray::AddText(std::wstring_view text, int* position) {
    JsonPtr<IJsonValue> value = ParseJsonValue(text);
    // The value is made before the list is touched, so an error raised while making it leaves the
    // array unchanged.
    const int added = Add(value);
    if (position) *position = added;
    return value;
}

JsonPtr<IJsonValue> TJsonArray::AddTextValue(std::wstring_view text, int* position) {
    return AddText(text, position);
}

// An empty array gives null here and in Last(), where At would raise an index error. The pointer
// is copied under the lock, so the item stays alive for the caller.
JsonPtr<IJsonValue> TJsonArray::First() {
    Settle();
    SpinLock::Hold hold(listLock_);
    return items_.empty() ? nullptr : items_.front();
}

JsonPtr<IJsonValue> TJsonArray::Last() {
    Settle();
    SpinLock::Hold hold(listLock_);
    return items_.empty() ? nullptr : items_.back();
}

// A position equal to the count appends. With three items, 1 puts the new one second and moves two
// up, 3 puts it last, and 4 raises the index error. As in Add, null becomes a fresh value.
void TJsonArray::Insert(int position, const JsonPtr<IJsonValue>& value) {
    Settle();
    JsonPtr<IJsonValue> item = value ? value : TJsonValue::Create();
    SpinLock::Hold hold(listLock_);
    if (position < 0 || position > static_cast<int>(items_.size())) RaiseListIndexError(position);
    MakeRoomForOneMore();
    items_.insert(items_.begin() + position, std::move(item));
}

void TJsonArray::Delete(int position) {
    Settle();
    // Must stay declared above hold: locals are destroyed in reverse order, so the lock is let go
    // before the item is.
    JsonPtr<IJsonValue> removed;  // released after the lock
    SpinLock::Hold hold(listLock_);
    if (position < 0 || position >= static_cast<int>(items_.size())) RaiseListIndexError(position);
    // Moved out first, because erase would otherwise release the item while the lock is held.
    removed = std::move(items_[static_cast<std::size_t>(position)]);
    items_.erase(items_.begin() + position);
}

// Removes the first match and leaves later duplicates. The result is the position the item had, or
// -1 when nothing matched.
int TJsonArray::Remove(std::wstring_view text, std::wstring_view key, bool caseSensitive) {
    const int position = IndexOf(text, key, caseSensitive);
    if (position >= 0) Delete(position);
    return position;
}

void TJsonArray::Clear() {
    ClearItems();
    // Text not yet parsed has to go as well, or its items would fill the list again at the next
    // use.
    DropPending();
}

// The items are shared, not copied: both arrays then point to the same values, and a change made
// through one shows in the other.
void TJsonArray::AddAll(const JsonPtr<IJsonArray>& other) {
    Settle();
    if (!other) return;
    const int count = other->Count();  // taken once: adding an array to itself doubles it
    for (int i = 0; i < count; ++i) AppendNow(other->Items(i));
}

// Both positions are checked before anything moves, so a bad one leaves the order as it was. The
// pointers trade places; the items themselves are untouched.
void TJsonArray::Exchange(int first, int second) {
    Settle();
    SpinLock::Hold hold(listLock_);
    const int count = static_cast<int>(items_.size());
    if (first < 0 || first >= count) RaiseListIndexError(first);
    if (second < 0 || second >= count) RaiseListIndexError(second);
    std::swap(items_[static_cast<std::size_t>(first)], items_[static_cast<std::size_t>(second)]);
}

void TJsonArray::Reverse() {
    const int count = Count();
    // With five items this swaps 0 with 4 and 1 with 3, then stops at the middle one. The lock is
    // taken for each swap, not for the whole reversal.
    for (int k = 0; k < count - 1 - k; ++k) Exchange(k, count - 1 - k);
}

bool TJsonArray::IsEmpty() {
    return Count() < 1;
}

// ---- searching, sorting, slicing, joining --------------------------------------------------

std::wstring TJsonArray::ItemText(IJsonValue* item, std::wstring_view key) {
    // Without a key the item's own text counts; with one, the text of that member of the item,
    // taken as an object.
    if (key.empty()) return item->AsString();
    return item->AsObject()->GetString(key);
}

namespace {
int CompareTexts(const std::wstring& a, const std::wstring& b, bool caseSensitive) {
    // The order follows the locale of the user the process runs as, so it can differ between
    // accounts. Lengths are passed explicitly, so an embedded null character does not end the
    // comparison.
    return ::CompareStringW(LOCALE_USER_DEFAULT, caseSensitive ? 0 : NORM_IGNORECASE, a.data(),
                            static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()));
}
}  // namespace

// A linear search from the front that compares texts, whatever type the items have. The first
// match wins, and -1 means there is none.
int TJsonArray::IndexOf(std::wstring_view text, std::wstring_view key, bool caseSensitive) {
    const std::wstring wanted(text);
    const int count = Count();
    for (int i = 0; i < count; ++i)
        if (CompareTexts(ItemText(At(i).Get(), key), wanted, caseSensitive) == CSTR_EQUAL) return i;
    return -1;
}

int TJsonArray::LastIndexOf(std::wstring_view text, std::wstring_view key, bool caseSensitive) {
    const std::wstring wanted(text);
    for (int i = Count() - 1; i >= 0; --i)
        if (CompareTexts(ItemText(At(i).Get(), key), wanted, caseSensitive) == CSTR_EQUAL) return i;
    return -1;
}

// Takes key before text, the reverse of IndexOf, and matches letter case exactly. Null when no
// item matches.
JsonPtr<IJsonValue> TJsonArray::Find(std::wstring_view key, std::wstring_view text) {
    const int position = IndexOf(text, key, true);
    return position >= 0 ? At(position) : nullptr;
}

void TJsonArray::SetFound(std::wstring_view key, std::wstring_view text, const JsonPtr<IJsonValue>& value) {
    const int position = IndexOf(text, key, true);
    // Without a match nothing happens; the value is not appended.
    if (position >= 0) At(position)->Assign(value.Get());
}

// The list's quicksort (not stable). The sub-range that the recursive form
// sorts first is kept on an explicit stack instead; the ranges are disjoint,
// so the order in which they are sorted does not change the result. The
// scans stop at the range ends, which a consistent comparer never reaches.
void TJsonArray::Sort(const JsonCompare& comparer, std::wstring_view key, bool caseSensitive) {
    const int count = Count();
    if (count == 0) return;
    const std::wstring keyText(key);
    // Compares by position, since items move during the sort. A given comparer replaces the text
    // comparison entirely and must return a negative, zero or positive number; key and case flag
    // are merely passed on to it.
    auto compare = [&](int a, int b) {
        IJsonValue* first = At(a).Get();
        IJsonValue* second = At(b).Get();
        if (comparer) return comparer(first, second, keyText, caseSensitive);
        // CompareStringW answers 1, 2 or 3 for less, equal and greater; less 2, that is -1, 0 or
        // 1.
        return CompareTexts(ItemText(first, keyText), ItemText(second, keyText), caseSensitive) - 2;
    };
    std::vector<std::pair<int, int>> ranges{{0, count - 1}};
    while (!ranges.empty()) {
        int left = ranges.back().first;
        const int right = ranges.back().second;
        ranges.pop_back();
        int i = 0;
        do {
            i = left;
            int j = right;
            int p = (left + right) / 2;
            do {
                while (i < right && compare(i, p) < 0) ++i;
                while (j > left && compare(j, p) > 0) --j;
                if (i <= j) {
                    if (i != j) Exchange(i, j);
                    // The pivot is known by its position, so p must follow it when the swap moves
                    // it, or the remaining scans would compare with another item. For 3, 1, 2 the
                    // pivot is 1 at position 1; swapping 0 and 1 gives 1, 3, 2 and p becomes 0.
                    if (p == i)
                        p = j;
                    else if (p == j)
                        p = i;
                    // Both scans step on even where items equal the pivot; otherwise a run of
                    // equal items would hold them in place forever.
                    ++i;
                    --j;
                }
            } while (i <= j);
            // The left part waits on the stack while the loop goes on with the right part, from i
            // to right. Parts of a single item are dropped.
            if (left < j) ranges.emplace_back(left, j);
            left = i;
        } while (i < right);
    }
}

// Positions count from 1 and the end is included; negative ones count from the back, and an end of
// 0 means the last item. Of five items, (2, 4) gives the second to the fourth, (-2, 0) becomes (4,
// 5), and (1, -2) becomes (1, 4). A start of 0 gives an empty array. The result shares its items
// with this array.
JsonPtr<IJsonArray> TJsonArray::Slice(int start, int end) {
    JsonPtr<IJsonArray> result = TJsonArray::Create();
    const int count = Count();
    if (count == 0 || start == 0) return result;
    if (end == 0) end = count;
    if (start < 0) start = count + start + 1;
    if (end < 0) end = count + end + 1;
    if (start > count) return result;
    if (end > count) end = count;
    for (int k = start; k <= end; ++k) result->Add(Items(k - 1));
    return result;
}

std::wstring TJsonArray::Join(std::wstring_view separator, std::wstring_view key) {
    std::wstring text;
    const int count = Count();
    for (int i = 0; i < count; ++i) {
        // The test is on the text so far, not on the index: with a comma, items "", "a", "b" give
        // "a,b", while "a", "", "b" give "a,,b".
        if (!text.empty()) text += separator;
        const JsonPtr<IJsonValue> item = At(i);
        // Here key is a path for GetValueByPath, while searching and sorting pass it to GetString.
        if (key.empty()) {
            text += item->AsString();
        } else if (const JsonPtr<IJsonValue> found = item->AsObject()->GetValueByPath(key)) {
            text += found->AsString();  // a path ending in "." names no value and adds nothing
        }
    }
    return text;
}

// A bad position raises in GetMethod, an empty method in the check below. The code gets its stored
// context first, then first, the parameters and second. The parameters go as a plain pointer, kept
// alive by the caller's reference during the call.
void TJsonArray::Call(int position, const JsonPtr<IJsonValue>& parameters, void* first, void* second) {
    const JsonMethod method = GetMethod(position);
    if (method.IsEmpty()) Raise(AnsiToWide(Format("Method [%d] not exist in JsonArray!", position)));
    method.code(method.context, first, parameters.Get(), second);
}

void TJsonArray::CallText(int position, std::wstring_view parameters, void* first, void* second) {
    // The parsed parameters are a temporary that lives until Call returns, so a method that keeps
    // them longer needs its own reference.
    Call(position, ParseJsonValue(parameters), first, second);
}
