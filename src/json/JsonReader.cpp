// The reader's scanning rules: blanks and comments, the closing-bracket
// search, kind analysis and number forms, unescaping, the byte encodings of
// streams, and the unit-level functions that start a document. The splitter
// itself is a template in JsonText.h so that each container inlines its own
// piece handling.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "json/JsonImpl.h"
#include "rtl/Text.h"

namespace jsontext {

TextRef TextRef::FromText(std::wstring text) {
    auto* document = new JsonDocument(std::move(text));  // owned by the references from here on
    return TextRef(document, 0, document->Length());
}

void RaiseJsonError(const char* className, std::wstring_view text) {
    std::wstring message;
    message.reserve(text.size() + 16);
    message += L'<';
    for (const char* c = className; *c; ++c) message += static_cast<wchar_t>(*c);
    message += L'>';
    message += text;
    throw EJsonException(std::move(message));
}

void RaiseParseError(const char* className, std::wstring_view piece) {
    std::wstring text = L"parse error: ";
    text += piece;
    RaiseJsonError(className, text);
}

// ---- scanning ---------------------------------------------------------------------

int SkipBlanks(const wchar_t* s, int p, int last) {
    while (p < last) {
        const wchar_t c = s[p];
        if (IsBlank(c)) {
            ++p;
        } else if (c == L'/' && p + 1 < last && s[p + 1] == L'/') {
            p += 2;
            while (p < last && s[p] != L'\n') ++p;
            if (p < last) ++p;
        } else if (c == L'/' && p + 1 < last && s[p + 1] == L'*') {
            p += 2;
            while (p + 1 < last && !(s[p] == L'*' && s[p + 1] == L'/')) ++p;
            p = p + 1 < last ? p + 2 : last;
        } else {
            break;
        }
    }
    return p;
}

int TrimBack(const wchar_t* s, int start, int end) {
    while (end > start) {
        const wchar_t c = s[end - 1];
        if (IsBlank(c)) {
            --end;
        } else if (c == L'/' && end - 2 >= start && s[end - 2] == L'*') {
            int k = end - 3;
            while (k >= start && !(s[k] == L'/' && k + 1 < end && s[k + 1] == L'*')) --k;
            end = k >= start ? k : start;
        } else {
            break;
        }
    }
    return end;
}

namespace {
// From just after an opening double quote: the closing quote before last, or last.
inline int FindStringEnd(const wchar_t* s, int p, int last) {
    while (p < last) {
        const wchar_t c = s[p];
        if (c == L'"') return p;
        p += c == L'\\' ? 2 : 1;
    }
    return last;
}

// A remembered result for last, or -1 when the walk has to be made.
inline int Remembered(const std::unordered_map<int, int>& memo, int pos, int last) {
    const auto found = memo.find(pos);
    if (found == memo.end()) return -1;
    const int value = found->second;
    if (value >= 0) return value < last ? value : last;
    const int bound = ~value;  // no closer before bound
    return last <= bound ? last : -1;
}
}  // namespace

// The walk for one bracket, made with an explicit stack so that nesting costs
// no stack frames, and whose results for every container met on the way are
// remembered: a later split of a nested container steps over its children in
// one move instead of walking them again.
int FindClose(const wchar_t* s, int pos, int last, JsonDocument* document) {
    if (s[pos] == L'"') return FindStringEnd(s, pos + 1, last);
    std::vector<std::pair<int, wchar_t>> localStack;
    std::unordered_map<int, int>* memo = document ? &document->CloseMemo() : nullptr;
    if (memo) {
        const int known = Remembered(*memo, pos, last);
        if (known >= 0) return known;
    }
    auto& stack = document ? document->ScratchStack() : localStack;
    stack.clear();
    stack.emplace_back(pos, s[pos] == L'[' ? L']' : L'}');
    int p = pos + 1;
    while (p < last) {
        const wchar_t c = s[p];
        if (c == stack.back().second) {
            if (memo) (*memo)[stack.back().first] = p;
            stack.pop_back();
            if (stack.empty()) return p;
            ++p;
        } else if (c == L'"') {
            p = FindStringEnd(s, p + 1, last) + 1;
        } else if (c == L'[' || c == L'{') {
            const int known = memo ? Remembered(*memo, p, last) : -1;
            if (known >= 0) {
                p = known + 1;
            } else {
                stack.emplace_back(p, c == L'[' ? L']' : L'}');
                ++p;
            }
        } else {
            ++p;
        }
    }
    // Unclosed before last: remember that, so that the nested ranges inside
    // this one do not walk to last again.
    if (memo)
        for (const auto& open : stack) (*memo)[open.first] = ~last;
    stack.clear();
    return last;
}

// ---- kinds and numbers --------------------------------------------------------------

bool SameTextAsciiW(const wchar_t* chars, int count, const char* word) {
    const int length = static_cast<int>(std::strlen(word));
    if (count != length) return false;
    for (int i = 0; i < count; ++i) {
        wchar_t c = chars[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
        if (c != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

namespace {
inline int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}
}  // namespace

bool TryTextToInt64(const wchar_t* s, int count, std::int64_t& value) {
    int i = 0;
    while (i < count && s[i] == L' ') ++i;
    bool negative = false;
    if (i < count && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
    bool hex = false;
    if (i < count && (s[i] == L'$' || s[i] == L'x' || s[i] == L'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < count && s[i] == L'0' && (s[i + 1] == L'x' || s[i + 1] == L'X')) {
        hex = true;
        i += 2;
    }
    if (i >= count) return false;
    std::uint64_t magnitude = 0;
    if (hex) {
        if (count - i > 16) {
            while (i < count && s[i] == L'0' && count - i > 16) ++i;  // leading zeros are harmless
            if (count - i > 16) return false;
        }
        for (; i < count; ++i) {
            const int digit = HexDigit(s[i]);
            if (digit < 0) return false;
            magnitude = magnitude * 16 + static_cast<unsigned>(digit);
        }
        value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
        return true;
    }
    const std::uint64_t limit = negative ? 0x8000000000000000ULL : 0x7FFFFFFFFFFFFFFFULL;
    for (; i < count; ++i) {
        const wchar_t c = s[i];
        if (c < L'0' || c > L'9') return false;
        const unsigned digit = static_cast<unsigned>(c - L'0');
        if (magnitude > (limit - digit) / 10) return false;
        magnitude = magnitude * 10 + digit;
    }
    value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

namespace {
// Checks the float syntax (blanks around allowed, "." as the separator) and
// copies the number as ASCII for the C library's conversion.
bool FloatSyntax(const wchar_t* s, int count, std::string& ascii) {
    int i = 0;
    while (i < count && s[i] == L' ') ++i;
    int end = count;
    while (end > i && s[end - 1] == L' ') --end;
    ascii.clear();
    if (i < end && (s[i] == L'+' || s[i] == L'-')) ascii += static_cast<char>(s[i++]);
    int digits = 0;
    for (; i < end && s[i] >= L'0' && s[i] <= L'9'; ++i, ++digits) ascii += static_cast<char>(s[i]);
    if (i < end && s[i] == L'.') {
        ascii += '.';
        for (++i; i < end && s[i] >= L'0' && s[i] <= L'9'; ++i, ++digits) ascii += static_cast<char>(s[i]);
    }
    if (digits == 0) return false;
    if (i < end && (s[i] == L'e' || s[i] == L'E')) {
        ascii += 'e';
        ++i;
        if (i < end && (s[i] == L'+' || s[i] == L'-')) ascii += static_cast<char>(s[i++]);
        int exponentDigits = 0;
        for (; i < end && s[i] >= L'0' && s[i] <= L'9'; ++i, ++exponentDigits) ascii += static_cast<char>(s[i]);
        if (exponentDigits == 0) return false;
    }
    return i == end;
}
}  // namespace

bool TryTextToFloat(const wchar_t* s, int count, long double& value) {
    std::string ascii;
    if (!FloatSyntax(s, count, ascii)) return false;
    value = std::strtold(ascii.c_str(), nullptr);
    return value - value == 0;  // an overflow to infinity does not convert
}

bool TryTextToDouble(const wchar_t* s, int count, double& value) {
    std::string ascii;
    if (!FloatSyntax(s, count, ascii)) return false;
    value = std::strtod(ascii.c_str(), nullptr);
    return value - value == 0;
}

JsonValueKind AnalyzeKind(const wchar_t* s, int count) {
    std::int64_t integer = 0;
    if (count < 2) return TryTextToInt64(s, count, integer) ? JsonValueKind::jvInteger : JsonValueKind::jvNull;
    const wchar_t first = s[0], last = s[count - 1];
    if (first == L'{' && last == L'}') return JsonValueKind::jvObject;
    if (first == L'[' && last == L']') return JsonValueKind::jvArray;
    if (first == L'"' && last == L'"') return JsonValueKind::jvString;
    if (SameTextAsciiW(s, count, "null")) return JsonValueKind::jvNull;
    if (SameTextAsciiW(s, count, "true") || SameTextAsciiW(s, count, "false")) return JsonValueKind::jvBoolean;
    if (TryTextToInt64(s, count, integer)) return JsonValueKind::jvInteger;
    long double number = 0;
    if (TryTextToFloat(s, count, number)) return JsonValueKind::jvFloat;
    return JsonValueKind::jvNull;
}

// ---- unescaping -----------------------------------------------------------------------

std::wstring Unescape(const wchar_t* s, int count, int limit, const char* className) {
    if (count <= 0) return std::wstring();
    const wchar_t* backslash = std::wmemchr(s, L'\\', static_cast<std::size_t>(count));
    if (!backslash) return std::wstring(s, static_cast<std::size_t>(count));
    std::wstring out(s, static_cast<std::size_t>(backslash - s));
    out.reserve(static_cast<std::size_t>(count));
    int i = static_cast<int>(backslash - s);
    while (i < count) {
        const wchar_t c = s[i];
        if (c != L'\\') {
            out += c;
            ++i;
            continue;
        }
        if (++i >= count) {
            // A backslash at the very end: inside the reader it escapes the
            // string's closing quote; standing alone it is kept.
            out += i < limit ? s[i] : L'\\';
            break;
        }
        const wchar_t e = s[i];
        switch (e) {
            case L'b': out += L'\b'; break;
            case L't': out += L'\t'; break;
            case L'n': out += L'\n'; break;
            case L'f': out += L'\f'; break;
            case L'r': out += L'\r'; break;
            case L'u': {
                if (i + 4 >= count) RaiseParseError(className, L"Json is not correct!");
                unsigned code = 0;
                for (int k = 1; k <= 4; ++k) {
                    const int digit = HexDigit(s[i + k]);
                    if (digit < 0) {
                        std::wstring message = L"Illegal four-hex-digits \"";
                        message.append(s + i + 1, static_cast<std::size_t>(limit - (i + 1)));
                        message += L'"';
                        throw EJsonException(std::move(message));
                    }
                    code = code * 16 + static_cast<unsigned>(digit);
                }
                out += static_cast<wchar_t>(code);
                i += 4;
                break;
            }
            default: out += e; break;
        }
        ++i;
    }
    return out;
}

// ---- bytes to text -----------------------------------------------------------------

namespace {
// MultiByteToWideChar without flags, with runs of ASCII bytes copied
// directly. Splitting at ASCII bytes gives the same text for UTF-8 and for
// single-byte code pages, where no sequence contains one; a double-byte code
// page (whose trail bytes may be ASCII) is handed over whole.
std::wstring DecodeBytes(const char* bytes, int size, UINT codePage) {
    if (size <= 0) return std::wstring();
    CPINFO info{};
    const bool splittable = codePage == CP_UTF8 || (::GetCPInfo(codePage, &info) && info.MaxCharSize == 1);
    if (!splittable) return MultiByteToWide(std::string_view(bytes, static_cast<std::size_t>(size)), codePage);
    std::wstring text(static_cast<std::size_t>(size), L'\0');  // never more characters than bytes
    wchar_t* out = text.data();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    int i = 0, o = 0;
    while (i < size) {
        while (i < size && in[i] < 0x80) out[o++] = in[i++];
        int j = i;
        while (j < size && in[j] >= 0x80) ++j;
        if (j > i) {
            o += ::MultiByteToWideChar(codePage, 0, bytes + i, j - i, out + o, size - o);
            i = j;
        }
    }
    text.resize(static_cast<std::size_t>(o));
    return text;
}

std::vector<char> ReadRest(TStream& stream, std::int64_t size, std::int64_t start) {
    const std::int64_t count = size - start;
    if (count > 0x7FFFFFFE) throw EStreamError("Stream too large for a JSON text");
    std::vector<char> bytes(static_cast<std::size_t>(count > 0 ? count : 0));
    stream.SetPosition(start);
    if (!bytes.empty()) bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), static_cast<int>(count))));
    return bytes;
}
}  // namespace

std::wstring DecodeStream(TStream& stream, bool utf8) {
    const std::int64_t size = stream.Size();
    unsigned char head[3] = {0, 0, 0};
    if (size >= 3 && stream.Read(head, 3) != 3) head[0] = head[1] = head[2] = 0;
    if (head[0] == 0xFF && head[1] == 0xFE) {
        const std::vector<char> bytes = ReadRest(stream, size, 2);
        std::wstring text(bytes.size() / 2, L'\0');
        if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
        return text;
    }
    if (head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
        const std::vector<char> bytes = ReadRest(stream, size, 3);
        return DecodeBytes(bytes.data(), static_cast<int>(bytes.size()), CP_UTF8);
    }
    const std::vector<char> bytes = ReadRest(stream, size, 0);
    return DecodeBytes(bytes.data(), static_cast<int>(bytes.size()), utf8 ? CP_UTF8 : CP_ACP);
}

}  // namespace jsontext

// ---- unit-level functions ------------------------------------------------------------

JsonPtr<IJsonValue> ParseJsonValue(std::wstring_view text) {
    JsonPtr<IJsonValue> value = TJsonValue::Create();
    value->Parse(text);
    return value;
}

JsonPtr<IJsonObject> ParseJsonObject(std::wstring_view text) { return ParseJsonValue(text)->AsObject(); }

JsonPtr<IJsonArray> ParseJsonArray(std::wstring_view text) { return ParseJsonValue(text)->AsArray(); }

JsonPtr<IJsonValue> LoadJsonValueFromFile(std::wstring_view fileName) {
    JsonPtr<IJsonValue> value = ParseJsonValue(L"{}");
    value->LoadFromFile(fileName, false);
    return value;
}

JsonPtr<IJsonObject> LoadJsonObjectFromFile(std::wstring_view fileName) {
    return LoadJsonValueFromFile(fileName)->AsObject();
}

JsonPtr<IJsonArray> LoadJsonArrayFromFile(std::wstring_view fileName) {
    return LoadJsonValueFromFile(fileName)->AsArray();
}

void SettleJsonTree(IJsonBase* root) {
    if (!root) return;
    std::vector<JsonPtr<IJsonBase>> pending;  // counted, so a node stays while it waits here
    pending.emplace_back(root);
    while (!pending.empty()) {
        JsonPtr<IJsonBase> node = std::move(pending.back());
        pending.pop_back();
        TJsonBase* base = node->NodeObject();
        base->Settle();
        switch (base->Class()) {
            case TJsonBase::NodeClass::Value: {
                auto* value = static_cast<TJsonValue*>(base);
                if (value->KindNow() == JsonValueKind::jvObject) pending.emplace_back(value->ObjectNow());
                if (value->KindNow() == JsonValueKind::jvArray) pending.emplace_back(value->ArrayNow());
                break;
            }
            case TJsonBase::NodeClass::Object: {
                auto& members = static_cast<TJsonObject*>(base)->Members();
                for (int i = members.Count() - 1; i >= 0; --i)
                    if (IJsonValue* value = members.At(i).ValueNow()) pending.emplace_back(value);
                break;
            }
            case TJsonBase::NodeClass::Array: {
                auto* array = static_cast<TJsonArray*>(base);
                for (int i = array->CountNow() - 1; i >= 0; --i) pending.emplace_back(array->ItemNow(i));
                break;
            }
            case TJsonBase::NodeClass::Pair: break;
        }
    }
}
