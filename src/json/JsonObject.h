// Inside the JSON library only: TJsonObject, the members by name and by
// position, their index, and the operations that reach through nested
// objects (paths, templates, merging).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/JsonMember.h"
#include "json/JsonNode.h"
#include "json/JsonPool.h"

// Declares the object node: a list of members that holds the content, and an index from name to
// position that is derived from it and can be dropped and rebuilt. Objects are made through Create
// and handled as JsonPtr<IJsonObject>; they may start from text that is parsed only when the
// members are needed. Callers use the interface methods, which settle that text themselves, while
// the reader, the writer and the copier can reach the list directly and must then keep list and
// index in step.
class JsonCopier;

// The destructor is private, so an object cannot live on the stack or be deleted by outside code;
// its lifetime follows the references held on it.
class TJsonObject final : public TJsonNode<IJsonObject> {
public:
    // Passed to TJsonHash::Create when the index is first made, unless Create or SetHashSize gave
    // another size.
    static constexpr int kDefaultHashSize = 1024;
    // Without arguments this gives an empty object. Given a piece of text, it keeps the piece for
    // a later parse.
    static JsonPtr<IJsonObject> Create(jsontext::TextRef pending = jsontext::TextRef(),
                                       int hashSize = kDefaultHashSize);

    // Not const, like the other reading methods, because the first read may have to parse the
    // pending text.
    int Count() override;
    // The size asked for, even while no index exists.
    int HashSize() override { return hashSize_; }
    JsonPtr<IJsonValue> GetValue(std::wstring_view name) override;
    std::wstring Names(int position) override;
    JsonPtr<IJsonValue> ValueAt(int position) override;
    bool AutoCreate() override { return autoCreate_; }
    JsonPtr<IJsonArray> GetArray(std::wstring_view name) override;
    bool GetBoolean(std::wstring_view name) override;
    double GetFloat(std::wstring_view name) override;
    std::int64_t GetInteger(std::wstring_view name) override;
    JsonPtr<IJsonObject> GetObject(std::wstring_view name) override;
    std::wstring GetString(std::wstring_view name) override;
    std::wstring GetRawString(std::wstring_view name) override;
    JsonMethod GetMethod(std::wstring_view name) override;
    // Not a pure read: missing steps and a missing final member are created on the way.
    JsonPtr<IJsonValue> GetValueByPath(std::wstring_view path) override;
    JsonParsePairEvent OnParsePair() override { return onParsePair_; }
    void SetHashSize(int size) override;
    void SetAutoCreate(bool autoCreate) override { autoCreate_ = autoCreate; }
    void SetValueAt(int position, const JsonPtr<IJsonValue>& value) override;
    void SetValue(std::wstring_view name, const JsonPtr<IJsonValue>& value) override;
    void SetArray(std::wstring_view name, const JsonPtr<IJsonArray>& value) override;
    void SetBoolean(std::wstring_view name, bool value) override;
    void SetFloat(std::wstring_view name, double value) override;
    void SetInteger(std::wstring_view name, std::int64_t value) override;
    void SetObject(std::wstring_view name, const JsonPtr<IJsonObject>& value) override;
    void SetString(std::wstring_view name, std::wstring_view value) override;
    void SetRawString(std::wstring_view name, std::wstring_view value) override;
    void SetMethod(std::wstring_view name, JsonMethod value) override;
    void SetValueByPath(std::wstring_view path, const JsonPtr<IJsonValue>& value) override;
    // Set the handler before anything settles the object: member names are read during that parse,
    // and a handler set later misses them.
    void SetOnParsePair(JsonParsePairEvent event) override { onParsePair_ = event; }
    std::wstring FillTemplate(std::wstring_view templateText, wchar_t opening, wchar_t closing) override;
    // Returns the new member's value, ready to be filled, where most of the other adding methods
    // return a position.
    JsonPtr<IJsonValue> AddPair(std::wstring_view name) override;
    int AddBoolean(std::wstring_view name, bool value) override;
    int AddInteger(std::wstring_view name, std::int64_t value) override;
    int AddFloat(std::wstring_view name, double value) override;
    int AddString(std::wstring_view name, std::wstring_view value) override;
    int AddMethod(std::wstring_view name, JsonMethod value) override;
    int AddArray(std::wstring_view name, const JsonPtr<IJsonArray>& value) override;
    int AddObject(std::wstring_view name, const JsonPtr<IJsonObject>& value) override;
    int AddValue(std::wstring_view name, const JsonPtr<IJsonValue>& value) override;
    JsonPtr<IJsonValue> AddObjectText(std::wstring_view name, std::wstring_view text) override;
    JsonPtr<IJsonValue> AddArrayText(std::wstring_view name, std::wstring_view text) override;
    JsonPtr<IJsonValue> Insert(int position, std::wstring_view name) override;
    void Merge(const JsonPtr<IJsonObject>& source) override;
    int IndexOf(std::wstring_view name) override;
    void Delete(int position) override;
    int Remove(std::wstring_view name) override;
    void Clear() override;
    void Call(std::wstring_view name, const JsonPtr<IJsonValue>& parameters, void* first,
              void* second) override;
    void CallText(std::wstring_view name, std::wstring_view parameters, void* first, void* second) override;
    void Assign(IJsonBase* source) override;

    // For the reader, the writer and the copier.
    TJsonPairList& Members() { return members_; }
    // Also true while there is no index at all, so it does not tell whether one exists.
    bool IndexValid() const { return indexValid_; }
    // Does not settle the object; the caller must have done so, or a later parse would clear the
    // appended member.
    int AppendPair(std::unique_ptr<TJsonPair> pair);  // adds the name to the index

private:
    friend class JsonCopier;
    TJsonObject(jsontext::TextRef pending, int hashSize);
    ~TJsonObject() override;
    // Replaces all members with those of the piece; nothing is merged with earlier content.
    void ParsePiece(const jsontext::TextRef& piece) override;
    void ClearMembers();
    TJsonPair* FindPair(std::wstring_view name);
    void CheckPosition(int position) const;
    JsonPtr<IJsonObject> StepObject(std::wstring_view step);
    // The object a dotted path leads to, its steps made as needed; last
    // receives the path's final name.
    JsonPtr<IJsonObject> WalkPath(std::wstring_view path, std::wstring_view& last);

    // The order here is the order of positions. Equal names may occur more than once.
    TJsonPairList members_;
    int hashSize_;
    // Null again after SetHashSize, until a lookup needs it.
    JsonPtr<IJsonHash> index_;  // made when an object first grows past a handful of members
    // Governs GetArray, GetObject and the setters by name when the name is missing. The adding
    // methods and Insert do not ask it.
    bool autoCreate_ = true;
    // False means that positions have shifted or the index was dropped, and IndexOf must fill it
    // before asking it.
    bool indexValid_ = true;
    JsonParsePairEvent onParsePair_;
};

// A field that pushes the size past this limit stops the build here; otherwise jsonpool::Allocate
// would quietly serve each object from the general heap.
static_assert(sizeof(TJsonObject) <= jsonpool::kLargeBlock, "an object comes from the node pool");
