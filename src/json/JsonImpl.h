// The classes behind the JSON interfaces and the unit-level functions that
// start a document. Callers use the functions and the interfaces; the classes
// are visible for NodeObject() tests of a node's class and for the tests.
//
// Reading is lazy: a node read from text keeps its piece of the document
// pending until it is first used, and a node never used is written back
// exactly as it was read. Walks over a tree (writing, copying, merging,
// releasing) use explicit stacks, so the depth of a document never exhausts
// the thread's stack.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "json/JsonIntf.h"
#include "json/JsonPool.h"
#include "json/JsonDocument.h"
#include "rtl/SpinLock.h"

class JsonWriter;
class JsonCopier;

// ---- the common node -------------------------------------------------------------

class TJsonBase {
public:
    enum class NodeClass : std::uint8_t { Value, Object, Array, Pair };

    TJsonBase(const TJsonBase&) = delete;
    TJsonBase& operator=(const TJsonBase&) = delete;

    NodeClass Class() const { return class_; }
    const char* ClassName() const;

    // The virtual operations every class provides.
    virtual int WriteJson(TStream& stream);
    virtual void ParseChars(const wchar_t* chars, int count);
    virtual void Assign(IJsonBase* source) = 0;

    void Parse(std::wstring_view text);
    void LoadFromStream(TStream& stream, bool utf8);
    void LoadFromFile(std::wstring_view fileName, bool utf8);
    std::wstring AsJson();
    int SaveToStream(TStream& stream);
    void SaveToFile(std::wstring_view fileName, std::wstring_view encoding);
    int JsonLength();

    std::wstring EscapeText(std::wstring_view text);
    std::wstring EscapeChars(const wchar_t* chars, int count);
    std::wstring UnescapeText(std::wstring_view text);
    std::wstring UnescapeChars(const wchar_t* chars, int count);
    void SplitItems(std::wstring_view text, wchar_t separator, JsonSplitCallback callback, void* context);
    void SplitRange(const wchar_t* first, const wchar_t* last, JsonSplitCallback callback, void* context,
                    wchar_t separator);
    bool IsJsonObject(std::wstring_view text);
    bool IsJsonArray(std::wstring_view text);
    bool IsJsonString(std::wstring_view text);
    bool IsJsonNumber(std::wstring_view text);
    bool IsJsonBoolean(std::wstring_view text);
    bool IsJsonNull(std::wstring_view text);
    JsonValueKind AnalyzeValueType(std::wstring_view text);

    int indent_ = 0;
    int tag_ = 0;

    // Pending state of the reader.
    bool IsParsed() const { return parsed_; }
    const jsontext::TextRef& Pending() const { return parsed_ ? NoText() : pending_; }
    // Parses the pending piece, once; the node counts as parsed even when that fails.
    void Settle() {
        if (!parsed_) SettleNow();
    }

    // Nodes come from the library's node pool.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    // Reference counting shared by the interfaces.
    ULONG AddRefNode() { return static_cast<ULONG>(refCount_.fetch_add(1, std::memory_order_relaxed) + 1); }
    ULONG ReleaseNode();

protected:
    TJsonBase(NodeClass nodeClass, jsontext::TextRef pending);
    virtual ~TJsonBase() = default;
    // The class's parse of one piece of a document (value, container or member parse).
    virtual void ParsePiece(const jsontext::TextRef& piece) = 0;
    void DropPending() {
        parsed_ = true;
        pending_ = jsontext::TextRef();
    }
    // Once a node is parsed its pending slot is free, and a class may keep a
    // view of its document there; parsing again empties it.
    jsontext::TextRef& SettledView() { return pending_; }
    const jsontext::TextRef& SettledView() const { return pending_; }
    [[noreturn]] void Raise(std::wstring_view text) const;
    [[noreturn]] void RaiseAssignError(IJsonBase* source) const;
    // The pending piece, the node marked parsed: the start of a settle.
    jsontext::TextRef TakePending();

private:
    friend class DeferredRelease;
    void SettleNow();
    static const jsontext::TextRef& NoText();

    std::atomic<long> refCount_{0};
    jsontext::TextRef pending_;

public:
    bool formatted_ = false;  // here, beside the other flags, to keep nodes small

private:
    bool parsed_ = true;
    const NodeClass class_;
};

// Forwards the operations of IJsonBase (and IUnknown) of interface I to TJsonBase.
template <typename I>
class TJsonNode : public I, public TJsonBase {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == __uuidof(I) || iid == __uuidof(IJsonBase) || iid == __uuidof(IUnknown)) {
            *object = static_cast<I*>(this);
            AddRefNode();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefNode(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseNode(); }

    int Indent() override { return indent_; }
    bool Formatted() override { return formatted_; }
    int Tag() override { return tag_; }
    void SetIndent(int indent) override { indent_ = indent; }
    void SetFormatted(bool formatted) override { formatted_ = formatted; }
    void SetTag(int tag) override { tag_ = tag; }
    TJsonBase* NodeObject() override { return this; }
    void Parse(std::wstring_view text) override { TJsonBase::Parse(text); }
    void LoadFromStream(TStream& stream, bool utf8) override { TJsonBase::LoadFromStream(stream, utf8); }
    void LoadFromFile(std::wstring_view fileName, bool utf8) override {
        TJsonBase::LoadFromFile(fileName, utf8);
    }
    std::wstring AsJson() override { return TJsonBase::AsJson(); }
    int SaveToStream(TStream& stream) override { return TJsonBase::SaveToStream(stream); }
    void SaveToFile(std::wstring_view fileName, std::wstring_view encoding) override {
        TJsonBase::SaveToFile(fileName, encoding);
    }
    void Assign(IJsonBase* source) override = 0;
    int JsonLength() override { return TJsonBase::JsonLength(); }
    std::wstring EscapeText(std::wstring_view text) override { return TJsonBase::EscapeText(text); }
    std::wstring EscapeChars(const wchar_t* chars, int count) override {
        return TJsonBase::EscapeChars(chars, count);
    }
    std::wstring UnescapeText(std::wstring_view text) override { return TJsonBase::UnescapeText(text); }
    std::wstring UnescapeChars(const wchar_t* chars, int count) override {
        return TJsonBase::UnescapeChars(chars, count);
    }
    void SplitItems(std::wstring_view text, wchar_t separator, JsonSplitCallback callback,
                    void* context) override {
        TJsonBase::SplitItems(text, separator, callback, context);
    }
    void SplitRange(const wchar_t* first, const wchar_t* last, JsonSplitCallback callback, void* context,
                    wchar_t separator) override {
        TJsonBase::SplitRange(first, last, callback, context, separator);
    }
    bool IsJsonObject(std::wstring_view text) override { return TJsonBase::IsJsonObject(text); }
    bool IsJsonArray(std::wstring_view text) override { return TJsonBase::IsJsonArray(text); }
    bool IsJsonString(std::wstring_view text) override { return TJsonBase::IsJsonString(text); }
    bool IsJsonNumber(std::wstring_view text) override { return TJsonBase::IsJsonNumber(text); }
    bool IsJsonBoolean(std::wstring_view text) override { return TJsonBase::IsJsonBoolean(text); }
    bool IsJsonNull(std::wstring_view text) override { return TJsonBase::IsJsonNull(text); }
    JsonValueKind AnalyzeValueType(std::wstring_view text) override {
        return TJsonBase::AnalyzeValueType(text);
    }

protected:
    TJsonNode(NodeClass nodeClass, jsontext::TextRef pending) : TJsonBase(nodeClass, std::move(pending)) {}
};

// ---- values ------------------------------------------------------------------------

class TJsonValue final : public TJsonNode<IJsonValue> {
public:
    // A new parsed "jvNull" value, or one pending on a piece of a document.
    static JsonPtr<IJsonValue> Create(jsontext::TextRef pending = jsontext::TextRef());

    JsonValueKind ValueType() override;
    JsonPtr<IJsonArray> AsArray() override;
    bool AsBoolean() override;
    std::int64_t AsInteger() override;
    double AsFloat() override;
    JsonPtr<IJsonObject> AsObject() override;
    std::wstring AsString() override;
    std::wstring AsRawString() override;
    JsonMethod AsMethod() override;
    bool IsNull() override;
    void SetAsArray(const JsonPtr<IJsonArray>& value) override;
    void SetAsBoolean(bool value) override;
    void SetAsInteger(std::int64_t value) override;
    void SetAsFloat(double value) override;
    void SetAsObject(const JsonPtr<IJsonObject>& value) override;
    void SetAsString(std::wstring_view value) override;
    void SetAsRawString(std::wstring_view value) override;
    void SetAsMethod(JsonMethod value) override;
    void SetNull() override;
    void Clear() override;
    JsonPtr<IJsonValue> Clone() override;
    bool IsType(JsonValueKind kind) override;
    void Assign(IJsonBase* source) override;

    // For the writer and the copier: the content without settling.
    JsonValueKind KindNow() const { return kind_; }
    // The plain text of a "jvString" value, or the stored text of "jsRawString".
    void AppendTextTo(std::wstring& out) const {
        if (!TextView().Empty())
            AppendViewTo(out);
        else if (text_)
            out += *text_;
    }
    // For the writer: a string whose escapes are all ones the writer makes,
    // and which holds no character the writer would escape, is written as
    // it was read, quotes included; false when it is not such a string.
    bool AppendAsReadTo(std::wstring& out) const;
    std::int64_t IntegerNow() const { return scalar_.integer; }
    double FloatNow() const { return scalar_.number; }
    bool BooleanNow() const { return scalar_.boolean; }
    IJsonObject* ObjectNow() const { return object_.Get(); }
    IJsonArray* ArrayNow() const { return array_.Get(); }

private:
    friend class JsonCopier;
    explicit TJsonValue(jsontext::TextRef pending);
    void ParsePiece(const jsontext::TextRef& piece) override;
    template <typename Char>
    void ParseKind(const jsontext::TextRef& piece, const Char* chars);
    void Reset();                       // back to "jvNull", the old kind's field emptied
    void SwitchTo(JsonValueKind kind);  // settles; resets when the kind differs
    [[noreturn]] void RaiseTypeError(JsonValueKind wanted) const;
    std::wstring NumberText() const;

    const std::wstring& Text();  // the text, taken out of the document first when it is still there
    void SetText(std::wstring text);
    void AppendViewTo(std::wstring& out) const;  // the text of the view, unescaped when it has escapes
    void DropView() {
        TextView() = jsontext::TextRef();
        viewEscaped_ = false;
    }

    // The content of the scalar kinds; only the current kind's field is meaningful.
    union Scalar {
        Scalar() : integer(0) {}
        std::int64_t integer;
        double number;
        bool boolean;
        JsonMethod method;
    };

    JsonValueKind kind_ = JsonValueKind::jvNull;
    // The view holds the string as written, escapes and all: they are
    // checked when the value is read and undone only when the text is
    // asked for, straight into the result, so a string read once costs no
    // copy kept in the value.
    bool viewEscaped_ = false;
    Scalar scalar_;
    // The text of "jvString" and "jsRawString". A string read without
    // escapes stays in its document until its text is needed (TextView):
    // reading a string costs no copy that AsString would copy again. The
    // view takes the pending slot, which a settled value no longer needs,
    // and so a value fits the small block.
    std::unique_ptr<std::wstring> text_;
    jsontext::TextRef& TextView() { return SettledView(); }
    const jsontext::TextRef& TextView() const { return SettledView(); }
    JsonPtr<IJsonObject> object_;
    JsonPtr<IJsonArray> array_;
};

// ---- objects -----------------------------------------------------------------------

class TJsonObject;

// One member: a name and a value, owned by its object's member list. It has
// no interface of its own; IJsonBase reaches it for Assign and the text
// operations, and its reference count never destroys it.
class TJsonPair final : public TJsonNode<IJsonBase> {
public:
    TJsonPair(TJsonObject* owner, std::wstring_view name);     // parsed, without a value
    TJsonPair(TJsonObject* owner, jsontext::TextRef pending);  // the reader's, pending
    ~TJsonPair() override;

    // Settle, for a member whose text has one colon outside strings and
    // brackets, at colon: the split its container made already found it.
    void SettleAtColon(int colon);

    const std::wstring& Name();
    // The name compared, or copied, without taking it out of the document.
    bool NameEquals(std::wstring_view name);
    std::wstring NameCopy();
    // The name as text without keeping a copy: the own text, or the
    // document's decoded into scratch.
    std::wstring_view NameText(std::wstring& scratch);
    void SetName(std::wstring_view name);
    // The value; a member without one gets a new "jvNull" value.
    const JsonPtr<IJsonValue>& Value();
    bool HasValue() const { return static_cast<bool>(value_); }
    void SetValue(JsonPtr<IJsonValue> value) { value_ = std::move(value); }
    void Assign(IJsonBase* source) override;

    // For the writer: the name and value without settling.
    void AppendNameTo(std::wstring& out) const {
        if (!nameView_.Empty())
            nameView_.AppendTo(out);
        else if (name_)
            out += *name_;
    }
    IJsonValue* ValueNow() const { return value_.Get(); }

private:
    void ParsePiece(const jsontext::TextRef& piece) override;
    template <typename Char>
    void SplitMember(const jsontext::TextRef& piece, const Char* chars);
    template <typename Char>
    void SplitMemberAt(const jsontext::TextRef& piece, const Char* chars, int colon);
    // One step of the member split, as the split callback describes it.
    template <typename Char>
    void TakeMemberPiece(const jsontext::TextRef& piece, const Char* chars, int index, bool isPiece, int start,
                         int end);

    TJsonObject* owner_;
    // A name read without escapes stays in its document until it is needed
    // as text; lookups compare it where it stands. Only a name made, set or
    // unescaped has text of its own (name_), kept behind a pointer so that
    // a member read from a document stays small: nodes are most of the
    // memory a document takes.
    std::unique_ptr<std::wstring> name_;
    jsontext::TextRef nameView_;
    JsonPtr<IJsonValue> value_;
};

// The member list: owns its members and destroys one when it leaves.
class TJsonPairList {
public:
    int Count() const { return static_cast<int>(pairs_.size()); }
    TJsonPair& At(int position) const { return *pairs_[static_cast<std::size_t>(position)]; }
    void Add(std::unique_ptr<TJsonPair> pair) { pairs_.push_back(std::move(pair)); }
    void Reserve(int count) { pairs_.reserve(static_cast<std::size_t>(count)); }
    void Insert(int position, std::unique_ptr<TJsonPair> pair);
    void Delete(int position);
    void Clear();

private:
    using Pairs = std::vector<std::unique_ptr<TJsonPair>, jsonpool::ListAllocator<std::unique_ptr<TJsonPair>>>;
    Pairs pairs_;
};

struct TJsonHashItem {
    TJsonHashItem* next = nullptr;
    std::wstring key;
    std::int32_t value = 0;
};

// Chained buckets; a new item goes to the head of its chain, so a key added
// twice finds the later one. The bucket count is fixed at creation; the chain
// heads are allocated as items arrive, so an index costs memory in proportion
// to what it holds.
class TJsonHash final : public IJsonHash {
public:
    static JsonPtr<IJsonHash> Create(int bucketCount);
    static std::uint32_t Hash(const wchar_t* chars, int count);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    TJsonHashItem** Find(std::wstring_view key) override;
    std::uint32_t HashOf(const wchar_t* chars, int count) override { return Hash(chars, count); }
    void Add(std::wstring_view key, std::int32_t value) override;
    void Clear() override;
    void Remove(std::wstring_view key) override;
    bool Modify(std::wstring_view key, std::int32_t value) override;
    std::int32_t ValueOf(std::wstring_view key) override;

    int BucketCount() const { return bucketCount_; }

private:
    explicit TJsonHash(int bucketCount) : bucketCount_(bucketCount > 0 ? bucketCount : 1) {}
    ~TJsonHash();
    // The chain head of a key's hash among headCount heads.
    std::size_t HeadIndex(std::uint32_t hash, std::size_t headCount) const;
    void GrowHeads();

    std::atomic<long> refCount_{0};
    const int bucketCount_;
    std::vector<TJsonHashItem*> heads_;  // empty until the first item; at most bucketCount_ long
    int itemCount_ = 0;
    TJsonHashItem* emptyLink_ = nullptr;
};

class TJsonObject final : public TJsonNode<IJsonObject> {
public:
    static constexpr int kDefaultHashSize = 1024;
    static JsonPtr<IJsonObject> Create(jsontext::TextRef pending = jsontext::TextRef(),
                                       int hashSize = kDefaultHashSize);

    int Count() override;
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
    void SetOnParsePair(JsonParsePairEvent event) override { onParsePair_ = event; }
    std::wstring FillTemplate(std::wstring_view templateText, wchar_t opening, wchar_t closing) override;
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
    bool IndexValid() const { return indexValid_; }
    int AppendPair(std::unique_ptr<TJsonPair> pair);  // adds the name to the index

private:
    friend class JsonCopier;
    TJsonObject(jsontext::TextRef pending, int hashSize);
    ~TJsonObject() override;
    void ParsePiece(const jsontext::TextRef& piece) override;
    void ClearMembers();
    TJsonPair* FindPair(std::wstring_view name);
    void CheckPosition(int position) const;
    JsonPtr<IJsonObject> StepObject(std::wstring_view step);
    // The object a dotted path leads to, its steps made as needed; last
    // receives the path's final name.
    JsonPtr<IJsonObject> WalkPath(std::wstring_view path, std::wstring_view& last);

    TJsonPairList members_;
    int hashSize_;
    JsonPtr<IJsonHash> index_;  // made when an object first grows past a handful of members
    bool autoCreate_ = true;
    bool indexValid_ = true;
    JsonParsePairEvent onParsePair_;
};

// ---- arrays -------------------------------------------------------------------------

class TJsonArray final : public TJsonNode<IJsonArray> {
public:
    static constexpr int kDefaultCapacity = 1024;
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
    void Assign(IJsonBase* source) override;

    // For the reader, the writer and the copier: the items without settling.
    int CountNow() const { return static_cast<int>(items_.size()); }
    IJsonValue* ItemNow(int position) const { return items_[static_cast<std::size_t>(position)].Get(); }
    void AppendNow(JsonPtr<IJsonValue> value);

private:
    TJsonArray(jsontext::TextRef pending, int capacity);
    ~TJsonArray() override;
    void ParsePiece(const jsontext::TextRef& piece) override;
    void ClearItems();
    void MakeRoomForOneMore();  // under the list lock
    const JsonPtr<IJsonValue>& At(int position);
    std::wstring ItemText(IJsonValue* item, std::wstring_view key);

    using ItemList = std::vector<JsonPtr<IJsonValue>, jsonpool::ListAllocator<JsonPtr<IJsonValue>>>;
    ItemList items_;  // grows as items arrive
    int capacity_;                            // the reserved slots the array reports
    // Each single operation on the item list holds this lock; arrays are
    // used by one thread at a time, so it is never contended and stays a
    // flag rather than a kernel object per array.
    SpinLock listLock_;
};
