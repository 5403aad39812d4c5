// Inside the JSON library only: the members of an object. TJsonPair is one
// member, a name and a value; TJsonPairList is the list an object keeps
// them in, which owns them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/JsonNode.h"
#include "json/JsonPool.h"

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
    void TakeMemberPiece(const jsontext::TextRef& piece, const Char* chars, int index, bool isPiece,
                         int start, int end);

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

static_assert(sizeof(TJsonPair) <= jsonpool::kSmallBlock, "a member takes the small block of the node pool");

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
    using Pairs =
        std::vector<std::unique_ptr<TJsonPair>, jsonpool::ListAllocator<std::unique_ptr<TJsonPair>>>;
    Pairs pairs_;
};
