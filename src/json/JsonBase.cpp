// What every node has in common: reference counting with a release that
// never recurses, the class names of the error messages, settling a pending
// node, and the text utilities of IJsonBase that do not depend on a node.
#include "json/JsonBase.h"
#include "json/JsonErrors.h"
#include "json/JsonEscapes.h"
#include "json/JsonNumbers.h"
#include "json/JsonPool.h"
#include "json/JsonScan.h"
#include "rtl/Text.h"
#include "rtl/ThreadLocal.h"

using jsontext::TextRef;

EJsonException::EJsonException(std::wstring message)
    : Exception(WideToAnsi(message)), wideMessage_(std::move(message)) {}

const char* JsonValueKindName(JsonValueKind kind) {
    static constexpr const char* kNames[] = {"jvNull",    "jvString", "jsRawString", "jvInteger", "jvFloat",
                                             "jvBoolean", "jvObject", "jvArray",     "jvMethod"};
    const auto ordinal = static_cast<unsigned>(kind);
    return ordinal < std::size(kNames) ? kNames[ordinal] : "jvNull";
}

// Destroying a node releases its children, whose destruction releases theirs:
// done directly, a deep document would use one stack frame per level. The
// outermost destruction on a thread collects the nodes that become free
// meanwhile and destroys them one after the other. The collection is chained
// through the released nodes themselves, so a release never allocates: it
// runs inside destructors, often while an exhausted heap is being unwound,
// where a failed allocation could only end the process.
class DeferredRelease {
public:
    static void Destroy(TJsonBase* node) noexcept {
        if (Chain* outer = pending_.Get()) {
            node->nextReleased_ = outer->first;
            outer->first = node;
            return;
        }
        Chain pending;
        if (!pending_.Set(&pending)) {
            delete node;  // no slot: released directly
            return;
        }
        delete node;
        while (TJsonBase* next = pending.first) {
            pending.first = next->nextReleased_;
            delete next;
        }
        pending_.Set(nullptr);
    }

private:
    struct Chain {
        TJsonBase* first = nullptr;
    };
    static ThreadLocalPointer<Chain> pending_;
};
ThreadLocalPointer<DeferredRelease::Chain> DeferredRelease::pending_;

// Shared empty results, at namespace scope: a function's own static would
// be guarded by the runtime, whose guard keeps kernel objects that outlive
// an unloaded library.
const TextRef noText;

TJsonBase::TJsonBase(NodeClass nodeClass, TextRef pending)
    : pending_(std::move(pending)), parsed_(pending_.Empty()), class_(nodeClass) {
    if (parsed_) pending_ = TextRef();
}

void* TJsonBase::operator new(std::size_t size) {
    return jsonpool::Allocate(size);
}
void TJsonBase::operator delete(void* block, std::size_t size) noexcept {
    jsonpool::Free(block, size);
}

ULONG TJsonBase::ReleaseNode() {
    const long count = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count != 0) return static_cast<ULONG>(count);
    switch (class_) {
        case NodeClass::Pair:
            break;  // a member belongs to its object's list, which destroys it
        // A value holds at most one container, whose own release is
        // deferred: destroying the value at once adds one frame, not a level.
        case NodeClass::Value:
            delete this;
            break;
        default:
            DeferredRelease::Destroy(this);
            break;
    }
    return 0;
}

const char* TJsonBase::ClassName() const {
    switch (class_) {
        case NodeClass::Value:
            return "TJsonValue";
        case NodeClass::Object:
            return "TJsonObject";
        case NodeClass::Array:
            return "TJsonArray";
        case NodeClass::Pair:
            return "TJsonPair";
    }
    return "TJsonBase";
}

void TJsonBase::Raise(std::wstring_view text) const {
    jsontext::RaiseJsonError(ClassName(), text);
}

void TJsonBase::RaiseAssignError(IJsonBase* source) const {
    const char* sourceName = source ? source->NodeObject()->ClassName() : "nil";
    Raise(AnsiToWide(Format("assign error: %s to %s", sourceName, ClassName())));
}

const TextRef& TJsonBase::NoText() {
    return noText;
}

void TJsonBase::SettleNow() {
    ParsePiece(TakePending());
}

TextRef TJsonBase::TakePending() {
    // Marked parsed before parsing: a failed parse does not come again.
    TextRef piece = std::move(pending_);
    pending_ = TextRef();
    parsed_ = true;
    return piece;
}

// ---- text utilities ---------------------------------------------------------------

std::wstring TJsonBase::EscapeText(std::wstring_view text) {
    std::wstring out;
    jsontext::AppendEscaped(out, text.data(), static_cast<int>(text.size()));
    return out;
}

std::wstring TJsonBase::EscapeChars(const wchar_t* chars, int count) {
    std::wstring out;
    if (chars && count > 0) jsontext::AppendEscaped(out, chars, count);
    return out;
}

std::wstring TJsonBase::UnescapeText(std::wstring_view text) {
    const int count = static_cast<int>(text.size());
    return jsontext::Unescape(text.data(), count, count, ClassName());
}

std::wstring TJsonBase::UnescapeChars(const wchar_t* chars, int count) {
    if (!chars || count <= 0) return std::wstring();
    return jsontext::Unescape(chars, count, count, ClassName());
}

namespace {
struct SplitTarget {
    JsonSplitCallback callback;
    void* context;
};
void SplitWithCallback(const wchar_t* s, int count, wchar_t separator, JsonSplitCallback callback,
                       void* context) {
    if (!callback || !s || count <= 0) return;
    jsontext::SplitText(s, 0, count, count, separator, nullptr,
                        [&](int index, bool isPiece, int start, int end) {
                            callback(context, s, index, isPiece,
                                     std::wstring(s + start, static_cast<std::size_t>(end - start)));
                        });
}
}  // namespace

void TJsonBase::SplitItems(std::wstring_view text, wchar_t separator, JsonSplitCallback callback,
                           void* context) {
    SplitWithCallback(text.data(), static_cast<int>(text.size()), separator, callback, context);
}

void TJsonBase::SplitRange(const wchar_t* first, const wchar_t* last, JsonSplitCallback callback,
                           void* context, wchar_t separator) {
    if (!first || !last || last <= first) return;
    SplitWithCallback(first, static_cast<int>(last - first), separator, callback, context);
}

namespace {
bool Bracketed(std::wstring_view text, wchar_t opening, wchar_t closing) {
    return text.size() >= 2 && text.front() == opening && text.back() == closing;
}
}  // namespace

bool TJsonBase::IsJsonObject(std::wstring_view text) {
    return Bracketed(text, L'{', L'}');
}
bool TJsonBase::IsJsonArray(std::wstring_view text) {
    return Bracketed(text, L'[', L']');
}
bool TJsonBase::IsJsonString(std::wstring_view text) {
    return Bracketed(text, L'"', L'"');
}

bool TJsonBase::IsJsonNumber(std::wstring_view text) {
    long double value = 0;
    return jsontext::TryTextToFloat(text.data(), static_cast<int>(text.size()), value);
}

bool TJsonBase::IsJsonBoolean(std::wstring_view text) {
    const int count = static_cast<int>(text.size());
    return jsontext::SameTextAsciiW(text.data(), count, "true") ||
           jsontext::SameTextAsciiW(text.data(), count, "false");
}

bool TJsonBase::IsJsonNull(std::wstring_view text) {
    return jsontext::SameTextAsciiW(text.data(), static_cast<int>(text.size()), "null");
}

JsonValueKind TJsonBase::AnalyzeValueType(std::wstring_view text) {
    return jsontext::AnalyzeKind(text.data(), static_cast<int>(text.size()));
}
