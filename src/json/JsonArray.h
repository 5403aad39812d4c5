// Inside the JSON library only: TJsonArray, the item list by position with
// searching, sorting and slicing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/JsonNode.h"
#include "json/JsonPool.h"
#include "rtl/SpinLock.h"

// Holds the items of a JSON array as a vector of counted value pointers, and starts out either
// parsed or with a piece of document text still pending. The base keeps that piece until Settle
// passes it to ParsePiece, so before then the list does not show what the text contains. CountNow
// and ItemNow look straight at the list, which is why the copier settles a source array before it
// walks it with them and fills the target through AppendNow.
class TJsonArray final : public TJsonNode<IJsonArray> {
public:
    static constexpr int kDefaultCapacity = 1024;
    // With the default empty piece, the base constructor marks the node parsed at once, so a later
    // Settle does nothing. The copier relies on this for the fresh containers it fills.
    static JsonPtr<IJsonArray> Create(jsontext::TextRef pending = jsontext::TextRef(),
                                      int capacity = kDefaultCapacity);

    int Capacity() override;
    JsonPtr<IJsonValue> Find(std::wstring_view key, std::wstring_view text) override;
    JsonPtr<IJsonValue> Items(int position) override;
    int Count() override;
    JsonPtr<IJsonArray> GetArray(int position) override;
    bool GetBoolean(int position) override;
    double GetFloat(int position) override;
    std::int64_t GetInteger(int position) override;
    JsonPtr<IJsonObject> GetObject(int position) override;
    std::wstring GetString(int position) override;
    JsonMethod GetMethod(int position) override;
    void SetCapacity(int capacity) override;
    void SetItem(int position, const JsonPtr<IJsonValue>& value) override;
    void SetFound(std::wstring_view key, std::wstring_view text, const JsonPtr<IJsonValue>& value) override;
    void SetArray(int position, const JsonPtr<IJsonArray>& value) override;
    void SetBoolean(int position, bool value) override;
    void SetFloat(int position, double value) override;
    void SetInteger(int position, std::int64_t value) override;
    void SetObject(int position, const JsonPtr<IJsonObject>& value) override;
    void SetString(int position, std::wstring_view value) override;
    void SetRawString(int position, std::wstring_view value) override;
    void SetMethod(int position, JsonMethod value) override;
    JsonPtr<IJsonValue> AddValue(int* position = nullptr) override;
    int AddBoolean(bool value) override;
    int AddInteger(std::int64_t value) override;
    int AddFloat(double value) override;
    int AddString(std::wstring_view value) override;
    int AddMethod(JsonMethod value) override;
    int AddArray(const JsonPtr<IJsonArray>& value) override;
    int AddObject(const JsonPtr<IJsonObject>& value) override;
    int Add(const JsonPtr<IJsonValue>& value) override;
    JsonPtr<IJsonValue> AddText(std::wstring_view text, int* position = nullptr) override;
    JsonPtr<IJsonValue> AddTextValue(std::wstring_view text, int* position = nullptr) override;
    JsonPtr<IJsonValue> First() override;
    JsonPtr<IJsonValue> Last() override;
    void Insert(int position, const JsonPtr<IJsonValue>& value) override;
    void Delete(int position) override;
    int Remove(std::wstring_view text, std::wstring_view key, bool caseSensitive) override;
    void Clear() override;
    void AddAll(const JsonPtr<IJsonArray>& other) override;
    void Exchange(int first, int second) override;
    std::wstring Join(std::wstring_view separator, std::wstring_view key) override;
    int IndexOf(std::wstring_view text, std::wstring_view key, bool caseSensitive) override;
    int LastIndexOf(std::wstring_view text, std::wstring_view key, bool caseSensitive) override;
    void Sort(const JsonCompare& comparer, std::wstring_view key, bool caseSensitive) override;
    JsonPtr<IJsonArray> Slice(int start, int end) override;
    void Reverse() override;
    bool IsEmpty() override;
    void Call(int position, const JsonPtr<IJsonValue>& parameters, void* first, void* second) override;
    void CallText(int position, std::wstring_view parameters, void* first, void* second) override;
    // The list is cleared before the source's class is checked, so a failed assignment still
    // empties the array: assigning an object to [1,2] leaves [] and raises "assign error:
    // TJsonObject to TJsonArray". The source is held by a counted pointer meanwhile, because it
    // may be an item somewhere below this array and would otherwise go with the clearing.
    void Assign(IJsonBase* source) override;

    // For the reader, the writer and the copier: the items without settling.
    int CountNow() const { return static_cast<int>(items_.size()); }
    // No range check: position must lie in 0 to CountNow() - 1. The pointer is borrowed from the
    // list's own reference, so a caller that keeps it while the list may change needs a JsonPtr of
    // its own, as the copier's tasks have.
    IJsonValue* ItemNow(int position) const { return items_[static_cast<std::size_t>(position)].Get(); }
    // The copier appends a value while it is still empty and fills it later through a plain
    // pointer, so the list's reference is what keeps that value alive in between.
    void AppendNow(JsonPtr<IJsonValue> value);

private:
    TJsonArray(jsontext::TextRef pending, int capacity);
    // Reached through ReleaseNode, which hands arrays to DeferredRelease. For [[1]], the outer
    // array's items go first, and the inner array, freed meanwhile, is queued and deleted
    // afterwards, so nesting depth does not use up the stack.
    ~TJsonArray() override;
    // Runs with the node already marked parsed and its pending slot emptied, so if it throws, the
    // next Settle does not try again and whatever the list holds by then stays.
    void ParsePiece(const jsontext::TextRef& piece) override;
    void ClearItems();
    void MakeRoomForOneMore();  // under the list lock
    const JsonPtr<IJsonValue>& At(int position);
    std::wstring ItemText(IJsonValue* item, std::wstring_view key);

    using ItemList = std::vector<JsonPtr<IJsonValue>, jsonpool::ListAllocator<JsonPtr<IJsonValue>>>;
    ItemList items_;  // grows as items arrive
    int capacity_;    // the reserved slots the array reports
    // Each single operation on the item list holds this lock; arrays are
    // used by one thread at a time, so it is never contended and stays a
    // flag rather than a kernel object per array.
    SpinLock listLock_;
};

// The node's operator new passes this size to jsonpool::Allocate, and the virtual destructor makes
// delete give the same size back to Free. A new field that takes the class past the limit stops
// the build here.
static_assert(sizeof(TJsonArray) <= jsonpool::kLargeBlock, "an array comes from the node pool");
