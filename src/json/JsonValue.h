// Inside the JSON library only: TJsonValue, one value of any of the nine
// kinds. A string read without escapes stays a view of its document until
// its text is needed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "json/JsonNode.h"
#include "json/JsonPool.h"

class JsonCopier;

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

static_assert(sizeof(TJsonValue) <= jsonpool::kSmallBlock, "a value takes the small block of the node pool");
