// TJsonValue: one value of any of the nine kinds, its conversions between
// kinds and their errors, the setters, Clone (which shares containers) and
// the value parse of the reader.
#include <algorithm>

#include "json/JsonArray.h"
#include "json/JsonEscapes.h"
#include "json/JsonNumbers.h"
#include "json/JsonObject.h"
#include "json/JsonValue.h"
#include "rtl/Text.h"

// At namespace scope: a function's own static would be guarded by the
// runtime, whose guard keeps kernel objects that outlive an unloaded library.
static const std::wstring emptyText;

using jsontext::TextRef;

JsonPtr<IJsonValue> TJsonValue::Create(TextRef pending) {
    return JsonPtr<IJsonValue>(new TJsonValue(std::move(pending)));
}

TJsonValue::TJsonValue(TextRef pending) : TJsonNode(NodeClass::Value, std::move(pending)) {}

// Callers settle or drop the pending text first, because DropView writes to the slot which that
// text would occupy.
void TJsonValue::Reset() {
    switch (kind_) {
        case JsonValueKind::jvString:
        case JsonValueKind::jsRawString:
            text_.reset();
            DropView();
            break;
        case JsonValueKind::jvInteger:
        case JsonValueKind::jvFloat:
        case JsonValueKind::jvBoolean:
        case JsonValueKind::jvMethod:
            scalar_ = Scalar();
            break;
        case JsonValueKind::jvObject:
            object_.Reset();
            break;
        case JsonValueKind::jvArray:
            array_.Reset();
            break;
        case JsonValueKind::jvNull:
            break;
    }
    kind_ = JsonValueKind::jvNull;
}

// Settling first keeps unread text from being parsed later over the new content; an error in that
// text therefore comes out of the setter. When the kind stays the same the old content is left for
// the setter to overwrite, so each setter must replace all of it.
void TJsonValue::SwitchTo(JsonValueKind kind) {
    Settle();
    if (kind_ != kind) {
        Reset();
        kind_ = kind;
    }
}

// Does not return, so the getters can end in a default branch without a result. The message names
// the current kind first, then the wanted one.
void TJsonValue::RaiseTypeError(JsonValueKind wanted) const {
    Raise(AnsiToWide(
        Format("value type error: %s to %s", JsonValueKindName(kind_), JsonValueKindName(wanted))));
}

// ---- the value parse of the reader ----------------------------------------------------

void TJsonValue::ParsePiece(const TextRef& piece) {
    // The pending text and the string view share one slot, so it is emptied before the piece is
    // read. An empty piece leaves the value as jvNull.
    DropPending();
    Reset();
    if (piece.Empty()) return;
    // WithChars supplies the document's base pointer in its own character type, and ParseKind is
    // instantiated for each such type. The piece's offset counts characters from that base.
    jsontext::WithChars(*piece.Document(),
                        [&](const auto* base) { ParseKind(piece, base + piece.Offset()); });
}

// Reads one level: scalars are converted here, while an object or array is created on the same
// piece and reads its own content when it is settled. Kinds without a case leave the jvNull set by
// Reset.
template <typename Char>
void TJsonValue::ParseKind(const TextRef& piece, const Char* s) {
    const int count = piece.Length();
    double number = 0;
    switch (jsontext::AnalyzeKind(s, count, &number)) {
        case JsonValueKind::jvString: {
            // The kind first: a string whose escapes fail stays an empty string.
            kind_ = JsonValueKind::jvString;
            // Searches between the quotes. Without a backslash the view can be copied as it
            // stands; with one, the escapes are checked now and undone when the text is asked for.
            if (std::find(s + 1, s + count - 1, '\\') != s + count - 1) {
                jsontext::CheckEscapesQuoted(s, 1, count - 1, piece.Document(), ClassName());
                viewEscaped_ = true;
            }
            // Leaves out both quotes: "ab\n" is six characters as written, so the view starts at 1
            // and has length 4, backslash included.
            TextView() = piece.Sub(1, count - 2);
            break;
        }
        case JsonValueKind::jvInteger:
            kind_ = JsonValueKind::jvInteger;
            // Converted from the characters, not from number: a double would turn 9007199254740993
            // into 9007199254740992.
            jsontext::TryTextToInt64(s, count, scalar_.integer);
            break;
        case JsonValueKind::jvFloat:
            kind_ = JsonValueKind::jvFloat;
            scalar_.number = number;
            break;
        case JsonValueKind::jvBoolean:
            kind_ = JsonValueKind::jvBoolean;
            // Whatever else was classed as a boolean becomes false.
            scalar_.boolean = jsontext::SameTextAsciiW(s, count, "true");
            break;
        case JsonValueKind::jvObject:
            kind_ = JsonValueKind::jvObject;
            object_ = TJsonObject::Create(piece);
            break;
        case JsonValueKind::jvArray:
            kind_ = JsonValueKind::jvArray;
            array_ = TJsonArray::Create(piece);
            break;
        default:
            break;
    }
}

// The first call on a viewed string copies it into text_ and gives up the view; later calls return
// the stored string. The view is dropped last, so it survives if unescaping raises. The reference
// holds until the text is next changed or reset.
const std::wstring& TJsonValue::Text() {
    if (!TextView().Empty()) {
        std::wstring text;
        AppendViewTo(text);
        SetText(std::move(text));
        DropView();
    }
    return text_ ? *text_ : emptyText;
}

bool TJsonValue::AppendAsReadTo(std::wstring& out) const {
    const TextRef& view = TextView();
    // Strings without escapes also return false and take the writer's ordinary route.
    if (kind_ != JsonValueKind::jvString || !viewEscaped_ || view.Empty()) return false;
    const bool asWritten = jsontext::WithChars(*view.Document(), [&](const auto* base) {
        const auto* s = base + view.Offset();
        const int count = view.Length();
        for (int i = 0; i < count; ++i) {
            const unsigned c = s[i];
            if (c == '\\') {
                if (++i >= count) return false;  // it escapes the closing quote
                switch (static_cast<unsigned>(s[i])) {
                    case 'b':
                    case 't':
                    case 'n':
                    case 'f':
                    case 'r':
                    case '"':
                    case '/':
                    case '\\':
                        continue;
                    default:
                        return false;
                }
            }
            if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/') return false;
        }
        return true;
    });
    // Nothing has been appended so far, so the caller can write the string another way into the
    // same out.
    if (!asWritten) return false;
    out += L'"';
    view.AppendTo(out);
    out += L'"';
    return true;
}

void TJsonValue::AppendViewTo(std::wstring& out) const {
    if (viewEscaped_)
        jsontext::AppendUnescapedQuoted(out, TextView(), ClassName());
    else
        TextView().AppendTo(out);
}

// Empty text is kept as a null pointer, which Text and AppendTextTo read as an empty string. The
// view is left alone; callers drop it themselves.
void TJsonValue::SetText(std::wstring text) {
    if (text.empty())
        text_.reset();
    else if (text_)
        *text_ = std::move(text);
    else
        text_ = std::make_unique<std::wstring>(std::move(text));
}

// ---- getters -----------------------------------------------------------------------

JsonValueKind TJsonValue::ValueType() {
    Settle();
    return kind_;
}

bool TJsonValue::IsNull() {
    return ValueType() == JsonValueKind::jvNull;
}
bool TJsonValue::IsType(JsonValueKind kind) {
    return ValueType() == kind;
}

namespace {
// Truncation toward zero, held inside the 64-bit range.
std::int64_t TruncateToInt64(long double value) {
    // NaN is the one value that differs from itself. The range tests come before the cast because
    // converting a value outside the 64-bit range is undefined: -2.9 gives -2 and 1e30 gives
    // INT64_MAX.
    if (value != value) return 0;
    if (value >= 9223372036854775807.0L) return INT64_MAX;
    if (value <= -9223372036854775808.0L) return INT64_MIN;
    return static_cast<std::int64_t>(value);
}
}  // namespace

// No kind raises a type error here. Objects and arrays count as true even when empty, and null is
// false.
bool TJsonValue::AsBoolean() {
    Settle();
    switch (kind_) {
        case JsonValueKind::jvString:
        case JsonValueKind::jsRawString:
            // A string is compared with the word, not read as a number, so "1" gives false.
            return jsontext::SameTextAsciiW(Text().data(), static_cast<int>(Text().size()), "true");
        case JsonValueKind::jvInteger:
            return scalar_.integer != 0;
        case JsonValueKind::jvFloat:
            return scalar_.number != 0.0;
        case JsonValueKind::jvBoolean:
            return scalar_.boolean;
        case JsonValueKind::jvObject:
        case JsonValueKind::jvArray:
            return true;
        case JsonValueKind::jvMethod:
            return !scalar_.method.IsEmpty();
        case JsonValueKind::jvNull:
            break;
    }
    return false;
}

// A string is read as a floating number and then truncated, so "12.7" gives 12; text that is no
// number raises the invalid float error. Objects, arrays and methods raise a type error.
std::int64_t TJsonValue::AsInteger() {
    Settle();
    switch (kind_) {
        case JsonValueKind::jvString:
        case JsonValueKind::jsRawString: {
            long double number = 0;
            if (!jsontext::TryTextToFloat(Text().data(), static_cast<int>(Text().size()), number))
                RaiseInvalidFloat(WideToAnsi(Text()));
            return TruncateToInt64(number);
        }
        case JsonValueKind::jvInteger:
            return scalar_.integer;
        case JsonValueKind::jvFloat:
            return TruncateToInt64(scalar_.number);
        case JsonValueKind::jvBoolean:
            return scalar_.boolean ? 1 : 0;
        case JsonValueKind::jvNull:
            return 0;
        default:
            RaiseTypeError(JsonValueKind::jvInteger);
    }
}

double TJsonValue::AsFloat() {
    Settle();
    switch (kind_) {
        case JsonValueKind::jvString:
        case JsonValueKind::jsRawString: {
            double number = 0;
            if (!jsontext::TryTextToDouble(Text().data(), static_cast<int>(Text().size()), number))
                RaiseInvalidFloat(WideToAnsi(Text()));
            return number;
        }
        case JsonValueKind::jvInteger:
            // Integers beyond 2^53 in size may be rounded here.
            return static_cast<double>(scalar_.integer);
        case JsonValueKind::jvFloat:
            return scalar_.number;
        case JsonValueKind::jvBoolean:
            return scalar_.boolean ? 1.0 : 0.0;
        case JsonValueKind::jvNull:
            return 0;
        default:
            RaiseTypeError(JsonValueKind::jvFloat);
    }
}

// Reads the float field for every kind but jvInteger, so the caller must have checked that the
// value is a number.
std::wstring TJsonValue::NumberText() const {
    std::wstring text;
    if (kind_ == JsonValueKind::jvInteger)
        jsontext::AppendInteger(text, scalar_.integer);
    else
        jsontext::AppendFloat(text, scalar_.number);
    return text;
}

std::wstring TJsonValue::AsString() {
    Settle();
    switch (kind_) {
        case JsonValueKind::jvString:
            // With no view, Text just returns the stored string. Otherwise the result is built
            // from the view, which stays in place, so a repeated call unescapes again instead of
            // keeping a second copy.
            if (TextView().Empty()) return Text();
            {
                std::wstring text;
                AppendViewTo(text);
                return text;
            }
        case JsonValueKind::jsRawString:
            // A raw string is stored with its escapes and they are undone here, so a malformed one
            // shows up in this call, not in the setter.
            return jsontext::Unescape(Text().data(), static_cast<int>(Text().size()),
                                      static_cast<int>(Text().size()), ClassName());
        case JsonValueKind::jvInteger:
        case JsonValueKind::jvFloat:
            return NumberText();
        case JsonValueKind::jvBoolean:
            return scalar_.boolean ? L"true" : L"false";
        case JsonValueKind::jvObject:
            return object_->AsJson();
        case JsonValueKind::jvArray:
            return array_->AsJson();
        case JsonValueKind::jvNull:
            // The same result as for an empty string; IsNull tells them apart.
            return std::wstring();
        default:
            RaiseTypeError(JsonValueKind::jvString);
    }
}

// The counterpart of AsString: plain text is escaped on the way out and raw text is returned as
// stored. Unlike AsString, it takes a viewed string out of the document through Text. Numbers,
// booleans, null and containers read the same in both.
std::wstring TJsonValue::AsRawString() {
    Settle();
    switch (kind_) {
        case JsonValueKind::jvString:
            return EscapeText(Text());
        case JsonValueKind::jsRawString:
            return Text();
        case JsonValueKind::jvMethod:
            RaiseTypeError(JsonValueKind::jvString);
        default:
            return AsString();
    }
}

JsonMethod TJsonValue::AsMethod() {
    Settle();
    // Other kinds give an empty method instead of a type error.
    return kind_ == JsonValueKind::jvMethod ? scalar_.method : JsonMethod();
}

// A getter that can change the value: null becomes an empty object that is stored here, so members
// added through the result belong to this value. Afterwards IsNull is false and AsArray raises.
JsonPtr<IJsonObject> TJsonValue::AsObject() {
    Settle();
    if (kind_ == JsonValueKind::jvNull) {
        kind_ = JsonValueKind::jvObject;
        object_ = TJsonObject::Create();
    }
    if (kind_ != JsonValueKind::jvObject) RaiseTypeError(JsonValueKind::jvObject);
    return object_;
}

JsonPtr<IJsonArray> TJsonValue::AsArray() {
    Settle();
    if (kind_ == JsonValueKind::jvNull) {
        kind_ = JsonValueKind::jvArray;
        array_ = TJsonArray::Create();
    }
    if (kind_ != JsonValueKind::jvArray) RaiseTypeError(JsonValueKind::jvArray);
    return array_;
}

// ---- setters -----------------------------------------------------------------------

void TJsonValue::SetAsArray(const JsonPtr<IJsonArray>& value) {
    JsonPtr<IJsonArray> held = value ? value : TJsonArray::Create();  // taken before the old one goes
    SwitchTo(JsonValueKind::jvArray);
    array_ = std::move(held);
}

void TJsonValue::SetAsObject(const JsonPtr<IJsonObject>& value) {
    // A null pointer stands for a new empty object, not for jvNull. The counted copy also keeps
    // the given object alive if SwitchTo releases a tree that holds it.
    JsonPtr<IJsonObject> held = value ? value : TJsonObject::Create();
    SwitchTo(JsonValueKind::jvObject);
    object_ = std::move(held);
}

void TJsonValue::SetAsBoolean(bool value) {
    SwitchTo(JsonValueKind::jvBoolean);
    scalar_.boolean = value;
}

void TJsonValue::SetAsInteger(std::int64_t value) {
    // Must come before the assignment, since a change of kind clears the whole union.
    SwitchTo(JsonValueKind::jvInteger);
    scalar_.integer = value;
}

void TJsonValue::SetAsFloat(double value) {
    SwitchTo(JsonValueKind::jvFloat);
    scalar_.number = value;
}

void TJsonValue::SetAsString(std::wstring_view value) {
    std::wstring text(value);  // value may be a view of this value's own text
    SwitchTo(JsonValueKind::jvString);
    SetText(std::move(text));
    // Needed when the value was already a string, because SwitchTo then keeps the view, and the
    // readers prefer a view to text_.
    DropView();
}

// The text is stored without a check of its escapes, and the writer puts it between quotes
// unchanged, so it has to be escaped already.
void TJsonValue::SetAsRawString(std::wstring_view value) {
    std::wstring text(value);
    SwitchTo(JsonValueKind::jsRawString);
    SetText(std::move(text));
    DropView();
}

void TJsonValue::SetAsMethod(JsonMethod value) {
    SwitchTo(JsonValueKind::jvMethod);
    scalar_.method = value;
}

void TJsonValue::SetNull() {
    Settle();
    Reset();
}

void TJsonValue::Clear() {
    SetNull();
}

// Settles first, so the fields copied below describe the content and not unread text. A string's
// own text is duplicated, but a member changed through the clone's object also changes in the
// original; setting a new object or array on one leaves the other's pointer alone.
JsonPtr<IJsonValue> TJsonValue::Clone() {
    Settle();
    JsonPtr<IJsonValue> copy = Create();
    auto* target = static_cast<TJsonValue*>(copy->NodeObject());
    target->kind_ = kind_;
    if (text_) target->text_ = std::make_unique<std::wstring>(*text_);
    // The copy was created without pending text, so its slot is free for the view. Both values
    // then refer to the same piece of the document.
    target->TextView() = TextView();
    target->viewEscaped_ = viewEscaped_;
    target->scalar_ = scalar_;
    target->object_ = object_;  // containers are shared, not copied
    target->array_ = array_;
    return copy;
}
