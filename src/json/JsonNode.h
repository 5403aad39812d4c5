// Inside the JSON library only: TJsonNode, the bridge from an interface to
// TJsonBase. Every node class derives from it, and it answers IUnknown and
// the operations of IJsonBase by forwarding them to the common node.
#pragma once

#include "json/JsonBase.h"

// Forwards the operations of IJsonBase (and IUnknown) of interface I to TJsonBase.
template <typename I>
class TJsonNode : public I, public TJsonBase {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == __uuidof(I) || iid == __uuidof(IJsonBase) || iid == __uuidof(IUnknown)) {
            *object = static_cast<I*>(this);
            // The pointer handed out carries its own reference, which the caller gives back with
            // Release.
            AddRefNode();
            return S_OK;
        }
        *object = nullptr;
        // The out pointer is nulled before this return, as COM asks of a failed query.
        return E_NOINTERFACE;
    }
    // Both calls work on the one count kept by the TJsonBase part, whichever interface pointer
    // they come through.
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefNode(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseNode(); }

    // The qualified name is needed here and in the forwards below: a bare Indent() would find this
    // override again and recurse without end.
    int Indent() override { return TJsonBase::Indent(); }
    bool Formatted() override { return TJsonBase::Formatted(); }
    int Tag() override { return TJsonBase::Tag(); }
    void SetIndent(int indent) override { TJsonBase::SetIndent(indent); }
    void SetFormatted(bool formatted) override { TJsonBase::SetFormatted(formatted); }
    void SetTag(int tag) override { TJsonBase::SetTag(tag); }
    // The conversion adjusts the address to the TJsonBase part of the node; no reference is added
    // for the caller.
    TJsonBase* NodeObject() override { return this; }
    // The common Parse trims the text and passes it to the ParsePiece of the concrete node. Under
    // two characters it leaves the node as it was: " 5 " trims to one character and is ignored.
    void Parse(std::wstring_view text) override { TJsonBase::Parse(text); }
    // The utf8 flag decides only when the stream has no byte-order mark; a mark overrides it.
    void LoadFromStream(TStream& stream, bool utf8) override { TJsonBase::LoadFromStream(stream, utf8); }
    void LoadFromFile(std::wstring_view fileName, bool utf8) override {
        TJsonBase::LoadFromFile(fileName, utf8);
    }
    std::wstring AsJson() override { return TJsonBase::AsJson(); }
    int SaveToStream(TStream& stream) override { return TJsonBase::SaveToStream(stream); }
    void SaveToFile(std::wstring_view fileName, std::wstring_view encoding) override {
        TJsonBase::SaveToFile(fileName, encoding);
    }
    // Declared pure again because there is no common copy to forward to: each concrete node class
    // must define its own, as TJsonPair does.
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
    // The separator comes last here but second in SplitItems, so keep the two argument orders
    // apart when changing either.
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
    // Protected, so nodes are built only through a derived class. The pending text is moved on to
    // TJsonBase to be parsed later; an empty TextRef, as for a member made from a name, leaves
    // nothing to parse.
    TJsonNode(NodeClass nodeClass, jsontext::TextRef pending) : TJsonBase(nodeClass, std::move(pending)) {}
};
