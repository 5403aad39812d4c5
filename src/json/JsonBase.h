// Inside the JSON library only: TJsonBase, what every node has in common.
// A node read from text keeps its piece of the document pending until it is
// first used (Settle), and a node never used is written back exactly as it
// was read. Nodes come from the node pool and count their references; the
// writer's settings (indent, tag, formatted) are kept here, beside the
// reader's flags, to keep nodes small.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/JsonDocument.h"
#include "json/JsonIntf.h"

class TJsonBase {
public:
    enum class NodeClass : std::uint8_t { Value, Object, Array, Pair };

    TJsonBase(const TJsonBase&) = delete;
    TJsonBase& operator=(const TJsonBase&) = delete;

    NodeClass Class() const { return class_; }
    const char* ClassName() const;

    // The virtual operations every class provides: WriteJson is in
    // JsonWriter.cpp, ParseChars in JsonLoad.cpp, and Assign, a deep copy, in
    // JsonCopy.cpp for every class.
    virtual int WriteJson(TStream& stream);
    virtual void ParseChars(const wchar_t* chars, int count);
    virtual void Assign(IJsonBase* source) = 0;

    // Reading, in JsonLoad.cpp.
    void Parse(std::wstring_view text);
    void LoadFromStream(TStream& stream, bool utf8);
    void LoadFromFile(std::wstring_view fileName, bool utf8);
    // Writing, in JsonWriter.cpp.
    std::wstring AsJson();
    int SaveToStream(TStream& stream);
    void SaveToFile(std::wstring_view fileName, std::wstring_view encoding);
    int JsonLength();

    // The text utilities, in JsonBase.cpp.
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

    // The writer's settings: the indent of a formatted node, whether it is
    // written formatted, and a tag of the caller's own.
    int Indent() const { return indent_; }
    void SetIndent(int indent) { indent_ = indent; }
    bool Formatted() const { return formatted_; }
    void SetFormatted(bool formatted) { formatted_ = formatted; }
    int Tag() const { return tag_; }
    void SetTag(int tag) { tag_ = tag; }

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

    // The order of the fields is the layout of every node: the flags sit
    // together at the end to keep nodes small.
    int indent_ = 0;
    // A released node's tag is never read again: while it waits for its
    // destruction the same word links it to the next node waiting.
    union {
        int tag_ = 0;
        TJsonBase* nextReleased_;
    };
    std::atomic<long> refCount_{0};
    jsontext::TextRef pending_;
    bool formatted_ = false;
    bool parsed_ = true;
    const NodeClass class_;
};
