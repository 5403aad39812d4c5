// The unit-level functions: the JSON unit's start and end within the
// library's load and unload, the functions that start a document from text
// or a file, and the walk that settles a whole tree.
#include <vector>

#include "json/JsonImpl.h"
#include "json/JsonPool.h"

// Passes the library's start, unload and trim to the node pool and builds documents on top of
// TJsonValue. Text is parsed into a value first, and the object and array forms then ask that
// value for its container; the file forms do the same after loading into a value parsed from "{}".
// SettleJsonTree goes from a root to the nodes below it, settling each node before it looks for
// children.
void InitializeJsonUnit() {
    jsonpool::KeepSpareChunks();
}

void FinalizeJsonUnit() {
    jsonpool::ReleaseSpareChunks();
}

void TrimJsonMemory() noexcept {
    jsonpool::TrimSpareChunks();
}

// ---- unit-level functions ------------------------------------------------------------

JsonPtr<IJsonValue> ParseJsonValue(std::wstring_view text) {
    JsonPtr<IJsonValue> value = TJsonValue::Create();
    value->Parse(text);
    return value;
}

JsonPtr<IJsonObject> ParseJsonObject(std::wstring_view text) {
    // A value that settles as null comes back as a new empty object; other kinds raise a type
    // error. The returned pointer is counted, so the object outlives the temporary value.
    return ParseJsonValue(text)->AsObject();
}

JsonPtr<IJsonArray> ParseJsonArray(std::wstring_view text) {
    return ParseJsonValue(text)->AsArray();
}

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
        // Moved out before the pop, so the node stays counted while its children are pushed.
        JsonPtr<IJsonBase> node = std::move(pending.back());
        pending.pop_back();
        TJsonBase* base = node->NodeObject();
        // A newly created pending value still reports jvNull from KindNow, so its container would
        // be missed without this.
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
                // Pushed last to first: members a, b, c are popped as a, b, c, each with its whole
                // subtree before the next.
                for (int i = members.Count() - 1; i >= 0; --i)
                    if (IJsonValue* value = members.At(i).ValueNow()) pending.emplace_back(value);
                break;
            }
            case TJsonBase::NodeClass::Array: {
                auto* array = static_cast<TJsonArray*>(base);
                for (int i = array->CountNow() - 1; i >= 0; --i) pending.emplace_back(array->ItemNow(i));
                break;
            }
            // Reached just for a pair given as the root, since objects push the values of their
            // members directly.
            case TJsonBase::NodeClass::Pair:
                if (IJsonValue* value = static_cast<TJsonPair*>(base)->ValueNow())
                    pending.emplace_back(value);
                break;
        }
    }
}
