// The public face of the JSON document library: the interfaces, the smart
// pointer that holds them, the library's error and the unit-level functions
// that start a document. A document is a tree of reference-counted nodes that
// callers reach only through these interfaces. The classes behind them, the
// reader and the writer live in JsonImpl.h, private to the library: this is
// the only header of the library that other folders include.
#pragma once

#include <unknwn.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "rtl/Exceptions.h"
#include "rtl/Stream.h"

// wingdi.h maps GetObject to GetObjectA; the containers have a GetObject of their own.
#undef GetObject

// Every error the library raises itself: "<class name of the failing node>text".
class EJsonException : public Exception {
public:
    explicit EJsonException(std::wstring message);
    const std::wstring& WideMessage() const noexcept { return wideMessage_; }

private:
    std::wstring wideMessage_;
};

// The nine kinds; the ordinals are part of the interface.
enum class JsonValueKind : std::uint8_t {
    jvNull = 0,
    jvString = 1,
    jsRawString = 2,  // text already in escaped form, written without further escaping
    jvInteger = 3,
    jvFloat = 4,
    jvBoolean = 5,
    jvObject = 6,
    jvArray = 7,
    jvMethod = 8,
};
// "jvNull", "jvString", "jsRawString", ...; constant data, nothing to initialise.
const char* JsonValueKindName(JsonValueKind kind);

struct IJsonValue;
struct IJsonObject;
struct IJsonArray;
class TJsonBase;

// A callable bound to a target: code and the context it is called with. Call
// passes on the caller's two pass-through words and the parameters value.
using JsonMethodCode = void (*)(void* context, void* first, IJsonValue* parameters, void* second);
struct JsonMethod {
    JsonMethodCode code = nullptr;
    void* context = nullptr;
    bool IsEmpty() const { return code == nullptr; }
    bool operator==(const JsonMethod&) const = default;
};

// Called by the reader for each member it splits off an object.
using JsonParsePairCode = void (*)(void* context, IJsonObject* object, const std::wstring& name,
                                   IJsonValue* value);
struct JsonParsePairEvent {
    JsonParsePairCode code = nullptr;
    void* context = nullptr;
    bool IsEmpty() const { return code == nullptr; }
};

// Receives each piece of a split: (context, start of the whole range, index,
// true for a piece or false for the closing notice, the piece).
using JsonSplitCallback = void (*)(void* context, const wchar_t* rangeStart, int index, bool isPiece,
                                   const std::wstring& piece);

// The one smart pointer through which callers hold nodes: adds a reference
// when it takes a pointer, releases it when it lets go.
template <typename T>
class JsonPtr {
public:
    JsonPtr() = default;
    JsonPtr(std::nullptr_t) {}
    JsonPtr(T* pointer) : pointer_(pointer) {
        if (pointer_) pointer_->AddRef();
    }
    JsonPtr(const JsonPtr& other) : JsonPtr(other.pointer_) {}
    JsonPtr(JsonPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ~JsonPtr() { Reset(); }
    JsonPtr& operator=(JsonPtr other) noexcept {
        std::swap(pointer_, other.pointer_);
        return *this;
    }

    T* Get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    T& operator*() const { return *pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    bool operator==(const JsonPtr& other) const { return pointer_ == other.pointer_; }
    bool operator==(std::nullptr_t) const { return pointer_ == nullptr; }
    void Reset() {
        if (T* old = std::exchange(pointer_, nullptr)) old->Release();
    }
    // Another interface of the same node, or nothing when it has none.
    template <typename U>
    JsonPtr<U> As() const {
        JsonPtr<U> result;
        void* other = nullptr;
        if (pointer_ && pointer_->QueryInterface(__uuidof(U), &other) == S_OK && other) {
            result = static_cast<U*>(other);
            static_cast<U*>(other)->Release();
        }
        return result;
    }

private:
    T* pointer_ = nullptr;
};

// What every node offers (after the three reference-counting operations).
struct IJsonBase : public IUnknown {
    virtual int Indent() = 0;
    virtual bool Formatted() = 0;
    virtual int Tag() = 0;
    virtual void SetIndent(int indent) = 0;
    virtual void SetFormatted(bool formatted) = 0;
    virtual void SetTag(int tag) = 0;
    virtual TJsonBase* NodeObject() = 0;
    virtual void Parse(std::wstring_view text) = 0;
    virtual void LoadFromStream(TStream& stream, bool utf8) = 0;
    virtual void LoadFromFile(std::wstring_view fileName, bool utf8) = 0;
    virtual std::wstring AsJson() = 0;
    virtual int SaveToStream(TStream& stream) = 0;
    virtual void SaveToFile(std::wstring_view fileName, std::wstring_view encoding) = 0;
    virtual void Assign(IJsonBase* source) = 0;
    virtual int JsonLength() = 0;
    // Text utilities; they do not depend on the node they are called on.
    virtual std::wstring EscapeText(std::wstring_view text) = 0;
    virtual std::wstring EscapeChars(const wchar_t* chars, int count) = 0;
    virtual std::wstring UnescapeText(std::wstring_view text) = 0;
    virtual std::wstring UnescapeChars(const wchar_t* chars, int count) = 0;
    virtual void SplitItems(std::wstring_view text, wchar_t separator, JsonSplitCallback callback,
                            void* context) = 0;
    // first to last (the position just after the range).
    virtual void SplitRange(const wchar_t* first, const wchar_t* last, JsonSplitCallback callback,
                            void* context, wchar_t separator) = 0;
    virtual bool IsJsonObject(std::wstring_view text) = 0;
    virtual bool IsJsonArray(std::wstring_view text) = 0;
    virtual bool IsJsonString(std::wstring_view text) = 0;
    virtual bool IsJsonNumber(std::wstring_view text) = 0;
    virtual bool IsJsonBoolean(std::wstring_view text) = 0;
    virtual bool IsJsonNull(std::wstring_view text) = 0;
    virtual JsonValueKind AnalyzeValueType(std::wstring_view text) = 0;
};

struct IJsonValue : public IJsonBase {
    virtual JsonValueKind ValueType() = 0;
    virtual JsonPtr<IJsonArray> AsArray() = 0;
    virtual bool AsBoolean() = 0;
    virtual std::int64_t AsInteger() = 0;
    virtual double AsFloat() = 0;
    virtual JsonPtr<IJsonObject> AsObject() = 0;
    virtual std::wstring AsString() = 0;
    virtual std::wstring AsRawString() = 0;
    virtual JsonMethod AsMethod() = 0;
    virtual bool IsNull() = 0;
    virtual void SetAsArray(const JsonPtr<IJsonArray>& value) = 0;
    virtual void SetAsBoolean(bool value) = 0;
    virtual void SetAsInteger(std::int64_t value) = 0;
    virtual void SetAsFloat(double value) = 0;
    virtual void SetAsObject(const JsonPtr<IJsonObject>& value) = 0;
    virtual void SetAsString(std::wstring_view value) = 0;
    virtual void SetAsRawString(std::wstring_view value) = 0;
    virtual void SetAsMethod(JsonMethod value) = 0;
    virtual void SetNull() = 0;
    virtual void Clear() = 0;
    virtual JsonPtr<IJsonValue> Clone() = 0;
    virtual bool IsType(JsonValueKind kind) = 0;
};

struct IJsonObject : public IJsonBase {
    virtual int Count() = 0;
    virtual int HashSize() = 0;
    virtual JsonPtr<IJsonValue> GetValue(std::wstring_view name) = 0;
    virtual std::wstring Names(int position) = 0;
    virtual JsonPtr<IJsonValue> ValueAt(int position) = 0;
    virtual bool AutoCreate() = 0;
    virtual JsonPtr<IJsonArray> GetArray(std::wstring_view name) = 0;
    virtual bool GetBoolean(std::wstring_view name) = 0;
    virtual double GetFloat(std::wstring_view name) = 0;
    virtual std::int64_t GetInteger(std::wstring_view name) = 0;
    virtual JsonPtr<IJsonObject> GetObject(std::wstring_view name) = 0;
    virtual std::wstring GetString(std::wstring_view name) = 0;
    virtual std::wstring GetRawString(std::wstring_view name) = 0;
    virtual JsonMethod GetMethod(std::wstring_view name) = 0;
    virtual JsonPtr<IJsonValue> GetValueByPath(std::wstring_view path) = 0;
    virtual JsonParsePairEvent OnParsePair() = 0;
    virtual void SetHashSize(int size) = 0;
    virtual void SetAutoCreate(bool autoCreate) = 0;
    virtual void SetValueAt(int position, const JsonPtr<IJsonValue>& value) = 0;
    virtual void SetValue(std::wstring_view name, const JsonPtr<IJsonValue>& value) = 0;
    virtual void SetArray(std::wstring_view name, const JsonPtr<IJsonArray>& value) = 0;
    virtual void SetBoolean(std::wstring_view name, bool value) = 0;
    virtual void SetFloat(std::wstring_view name, double value) = 0;
    virtual void SetInteger(std::wstring_view name, std::int64_t value) = 0;
    virtual void SetObject(std::wstring_view name, const JsonPtr<IJsonObject>& value) = 0;
    virtual void SetString(std::wstring_view name, std::wstring_view value) = 0;
    virtual void SetRawString(std::wstring_view name, std::wstring_view value) = 0;
    virtual void SetMethod(std::wstring_view name, JsonMethod value) = 0;
    virtual void SetValueByPath(std::wstring_view path, const JsonPtr<IJsonValue>& value) = 0;
    virtual void SetOnParsePair(JsonParsePairEvent event) = 0;
    virtual std::wstring FillTemplate(std::wstring_view templateText, wchar_t opening, wchar_t closing) = 0;
    virtual JsonPtr<IJsonValue> AddPair(std::wstring_view name) = 0;
    virtual int AddBoolean(std::wstring_view name, bool value) = 0;
    virtual int AddInteger(std::wstring_view name, std::int64_t value) = 0;
    virtual int AddFloat(std::wstring_view name, double value) = 0;
    virtual int AddString(std::wstring_view name, std::wstring_view value) = 0;
    virtual int AddMethod(std::wstring_view name, JsonMethod value) = 0;
    virtual int AddArray(std::wstring_view name, const JsonPtr<IJsonArray>& value) = 0;
    virtual int AddObject(std::wstring_view name, const JsonPtr<IJsonObject>& value) = 0;
    virtual int AddValue(std::wstring_view name, const JsonPtr<IJsonValue>& value) = 0;
    virtual JsonPtr<IJsonValue> AddObjectText(std::wstring_view name, std::wstring_view text) = 0;
    virtual JsonPtr<IJsonValue> AddArrayText(std::wstring_view name, std::wstring_view text) = 0;
    virtual JsonPtr<IJsonValue> Insert(int position, std::wstring_view name) = 0;
    virtual void Merge(const JsonPtr<IJsonObject>& source) = 0;
    virtual int IndexOf(std::wstring_view name) = 0;
    virtual void Delete(int position) = 0;
    virtual int Remove(std::wstring_view name) = 0;
    virtual void Clear() = 0;
    virtual void Call(std::wstring_view name, const JsonPtr<IJsonValue>& parameters, void* first,
                      void* second) = 0;
    virtual void CallText(std::wstring_view name, std::wstring_view parameters, void* first,
                          void* second) = 0;
};

// Orders two items: below 0, 0 or above 0 as the first sorts before, with or after the second.
using JsonCompare =
    std::function<int(IJsonValue* first, IJsonValue* second, const std::wstring& key, bool caseSensitive)>;

struct IJsonArray : public IJsonBase {
    virtual int Capacity() = 0;
    virtual JsonPtr<IJsonValue> Find(std::wstring_view key, std::wstring_view text) = 0;
    virtual JsonPtr<IJsonValue> Items(int position) = 0;
    virtual int Count() = 0;
    virtual JsonPtr<IJsonArray> GetArray(int position) = 0;
    virtual bool GetBoolean(int position) = 0;
    virtual double GetFloat(int position) = 0;
    virtual std::int64_t GetInteger(int position) = 0;
    virtual JsonPtr<IJsonObject> GetObject(int position) = 0;
    virtual std::wstring GetString(int position) = 0;
    virtual JsonMethod GetMethod(int position) = 0;
    virtual void SetCapacity(int capacity) = 0;
    virtual void SetItem(int position, const JsonPtr<IJsonValue>& value) = 0;
    virtual void SetFound(std::wstring_view key, std::wstring_view text,
                          const JsonPtr<IJsonValue>& value) = 0;
    virtual void SetArray(int position, const JsonPtr<IJsonArray>& value) = 0;
    virtual void SetBoolean(int position, bool value) = 0;
    virtual void SetFloat(int position, double value) = 0;
    virtual void SetInteger(int position, std::int64_t value) = 0;
    virtual void SetObject(int position, const JsonPtr<IJsonObject>& value) = 0;
    virtual void SetString(int position, std::wstring_view value) = 0;
    virtual void SetRawString(int position, std::wstring_view value) = 0;
    virtual void SetMethod(int position, JsonMethod value) = 0;
    // position, when given, receives the new item's position.
    virtual JsonPtr<IJsonValue> AddValue(int* position = nullptr) = 0;
    virtual int AddBoolean(bool value) = 0;
    virtual int AddInteger(std::int64_t value) = 0;
    virtual int AddFloat(double value) = 0;
    virtual int AddString(std::wstring_view value) = 0;
    virtual int AddMethod(JsonMethod value) = 0;
    virtual int AddArray(const JsonPtr<IJsonArray>& value) = 0;
    virtual int AddObject(const JsonPtr<IJsonObject>& value) = 0;
    virtual int Add(const JsonPtr<IJsonValue>& value) = 0;
    virtual JsonPtr<IJsonValue> AddText(std::wstring_view text, int* position = nullptr) = 0;
    virtual JsonPtr<IJsonValue> AddTextValue(std::wstring_view text, int* position = nullptr) = 0;
    virtual JsonPtr<IJsonValue> First() = 0;
    virtual JsonPtr<IJsonValue> Last() = 0;
    virtual void Insert(int position, const JsonPtr<IJsonValue>& value) = 0;
    virtual void Delete(int position) = 0;
    virtual int Remove(std::wstring_view text, std::wstring_view key, bool caseSensitive) = 0;
    virtual void Clear() = 0;
    virtual void AddAll(const JsonPtr<IJsonArray>& other) = 0;
    virtual void Exchange(int first, int second) = 0;
    virtual std::wstring Join(std::wstring_view separator, std::wstring_view key) = 0;
    virtual int IndexOf(std::wstring_view text, std::wstring_view key, bool caseSensitive) = 0;
    virtual int LastIndexOf(std::wstring_view text, std::wstring_view key, bool caseSensitive) = 0;
    virtual void Sort(const JsonCompare& comparer, std::wstring_view key, bool caseSensitive) = 0;
    virtual JsonPtr<IJsonArray> Slice(int start, int end) = 0;
    virtual void Reverse() = 0;
    virtual bool IsEmpty() = 0;
    virtual void Call(int position, const JsonPtr<IJsonValue>& parameters, void* first, void* second) = 0;
    virtual void CallText(int position, std::wstring_view parameters, void* first, void* second) = 0;
};

struct TJsonHashItem;
// The name index of an object: keys to 32-bit values in chained buckets.
struct IJsonHash : public IUnknown {
    // The link that points at the first item of the key's chain with that key,
    // or the empty link at the end of the chain.
    virtual TJsonHashItem** Find(std::wstring_view key) = 0;
    virtual std::uint32_t HashOf(const wchar_t* chars, int count) = 0;
    virtual void Add(std::wstring_view key, std::int32_t value) = 0;
    virtual void Clear() = 0;
    virtual void Remove(std::wstring_view key) = 0;
    virtual bool Modify(std::wstring_view key, std::int32_t value) = 0;
    virtual std::int32_t ValueOf(std::wstring_view key) = 0;
};

// The fixed interface identifiers.
__CRT_UUID_DECL(IJsonBase, 0xB2BCABB5, 0x5D80, 0x47F9, 0x91, 0x03, 0x1C, 0x05, 0x8C, 0x11, 0x77, 0x7A)
__CRT_UUID_DECL(IJsonValue, 0xD435408F, 0xC5DE, 0x4188, 0xAD, 0x8C, 0xD2, 0x8C, 0x54, 0x2B, 0x78, 0xD5)
__CRT_UUID_DECL(IJsonObject, 0xD0D87EC4, 0x3FBE, 0x4DD8, 0xAD, 0x0B, 0xE3, 0x73, 0xBC, 0x42, 0x4E, 0x84)
__CRT_UUID_DECL(IJsonArray, 0xBB1D9B8A, 0xA282, 0x4605, 0xAC, 0xB5, 0x38, 0xB5, 0x18, 0x0B, 0x12, 0xFA)
__CRT_UUID_DECL(IJsonHash, 0xAE758EC1, 0x6806, 0x4F0C, 0x93, 0x00, 0x5C, 0x02, 0x1E, 0x67, 0xF5, 0x77)

using IJsonBasePtr = JsonPtr<IJsonBase>;
using IJsonValuePtr = JsonPtr<IJsonValue>;
using IJsonObjectPtr = JsonPtr<IJsonObject>;
using IJsonArrayPtr = JsonPtr<IJsonArray>;

// ---- unit-level functions ------------------------------------------------------

JsonPtr<IJsonValue> ParseJsonValue(std::wstring_view text);
JsonPtr<IJsonObject> ParseJsonObject(std::wstring_view text);
JsonPtr<IJsonArray> ParseJsonArray(std::wstring_view text);
// The file is read in the ANSI code page unless a byte-order mark says otherwise.
JsonPtr<IJsonValue> LoadJsonValueFromFile(std::wstring_view fileName);
JsonPtr<IJsonObject> LoadJsonObjectFromFile(std::wstring_view fileName);
JsonPtr<IJsonArray> LoadJsonArrayFromFile(std::wstring_view fileName);
// Reads every node below root (and root) now, so that any error in the text
// surfaces at once rather than at first use. Iterative, whatever the depth.
void SettleJsonTree(IJsonBase* root);

// The unit's start and end, called by the library's load and unload. At the
// end the memory kept for later documents goes back to the system; a
// document still alive then keeps its own memory.
void InitializeJsonUnit();
void FinalizeJsonUnit();

// Memory of released documents (their nodes, and the bytes of a large file)
// is kept for the next ones read; this gives back all of it but a little
// (1 MB of nodes per block size) once a run of reading is over, so that an
// idle host does not carry the largest document's memory. Documents still
// alive keep theirs.
void TrimJsonMemory() noexcept;

// Trims when the scope of a run of reading ends, also when an error ends it.
class JsonMemoryTrimScope {
public:
    JsonMemoryTrimScope() = default;
    JsonMemoryTrimScope(const JsonMemoryTrimScope&) = delete;
    JsonMemoryTrimScope& operator=(const JsonMemoryTrimScope&) = delete;
    ~JsonMemoryTrimScope() { TrimJsonMemory(); }
};
